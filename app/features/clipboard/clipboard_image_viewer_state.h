#pragma once

#include "app/core/platform/app_binding.h"
#include "app/features/clipboard/clipboard_records_state.h"
#include "app/features/clipboard/clipboard_shown_image.h"

#include <QImage>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlimo {

// One image record full screen, bound to the account, device and service for which it was
// opened. Anything that could put someone else's eyes on it (another account or device, the
// history hidden, the record gone, the application leaving the foreground) invalidates the
// viewer for good and wipes the picture; the user opens the image anew.
class ClipboardImageViewerState : public ClipboardRecordsState, private LifecycleObserver {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString eventId READ eventId WRITE setEventId NOTIFY eventIdChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY changed FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY changed FINAL)
    Q_PROPERTY(bool invalidated READ invalidated NOTIFY changed FINAL)
    Q_PROPERTY(QImage picture READ picture NOTIFY changed FINAL)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY changed FINAL)
    Q_PROPERTY(QString message READ message NOTIFY changed FINAL)
    Q_PROPERTY(bool copyEnabled READ copyEnabled NOTIFY changed FINAL)
public:
    explicit ClipboardImageViewerState(QObject* parent = nullptr);
    ~ClipboardImageViewerState() override;

    const QString& eventId() const { return eventId_; }
    void setEventId(const QString& eventId);
    QString title() const;
    bool loading() const { return loading_; }
    bool invalidated() const { return invalidated_; }
    QImage picture() const { return shown_.picture(); }
    bool hasPicture() const { return !shown_.picture().isNull(); }
    bool holdsBytes() const { return shown_.holdsBytes(); }
    // What the body says instead of the picture; empty while loading or showing it.
    QString message() const;
    bool copyEnabled() const;

    // The viewer has opened: what it is bound to is taken now.
    Q_INVOKABLE void open();
    // After the first frame.
    Q_INVOKABLE void load();
    Q_INVOKABLE void close();
    Q_INVOKABLE void copy() { copyRecord(eventId_); }

signals:
    void eventIdChanged();

protected:
    void rebuild() override;

private:
    void didChangeAppLifecycleState(runtime::AppLifecycleState state) override;
    bool authorized() const;
    void invalidate();
    QCoro::Task<> loadPicture();

    QString eventId_;
    bool opened_ = false;
    bool loading_ = true;
    bool invalidated_ = false;
    quint64 generation_ = 0;
    std::optional<QString> accountId_;
    std::optional<QString> deviceId_;
    QString origin_;
    ClipboardShownImage shown_;
    AppBinding* lifecycle_ = nullptr;
};

} // namespace tavlimo
