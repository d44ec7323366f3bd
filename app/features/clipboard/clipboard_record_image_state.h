#pragma once

#include "app/core/platform/app_binding.h"
#include "app/features/clipboard/clipboard_shown_image.h"
#include "app/features/common/screen_state.h"

#include <QImage>
#include <QMetaObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

namespace clipboard {
class ClipboardController;
}

// An image record shown inline in a tile. It holds the decrypted picture only while the record
// may be seen: in the foreground, with the history visible and the record still in it. Anything
// else (deleted, signed out, locked, sent to the background, the tile gone) wipes it; the local
// cache gives it back when it may be seen again.
class ClipboardRecordImageState : public ScreenState, private LifecycleObserver {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString eventId READ eventId WRITE setEventId NOTIFY eventIdChanged FINAL)
    Q_PROPERTY(QImage picture READ picture NOTIFY changed FINAL)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY changed FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY changed FINAL)
    Q_PROPERTY(bool unavailable READ unavailable NOTIFY changed FINAL)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY changed FINAL)
    Q_PROPERTY(bool canOpen READ canOpen NOTIFY changed FINAL)
public:
    // Inline pictures are decoded at this width, whatever the image's own size.
    static constexpr int decodeWidth = 720;

    explicit ClipboardRecordImageState(QObject* parent = nullptr);
    ~ClipboardRecordImageState() override;

    const QString& eventId() const { return eventId_; }
    void setEventId(const QString& eventId);
    QImage picture() const { return shown_.picture(); }
    bool hasPicture() const { return !shown_.picture().isNull(); }
    bool holdsBytes() const { return shown_.holdsBytes(); }
    // The controller will fetch the image: sync on, receiving images, not given up on.
    bool loading() const;
    bool unavailable() const;
    QString placeholderText() const;
    // A tap opens the viewer.
    bool canOpen() const;

    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount();

signals:
    void eventIdChanged();
    void changed();

private:
    void didChangeAppLifecycleState(runtime::AppLifecycleState state) override;
    clipboard::ClipboardController* controller() const;
    // In the foreground, the history visible and the record still in it.
    bool mayBeSeen() const;
    void follow();

    QString eventId_;
    bool foreground_ = true;
    ClipboardShownImage shown_;
    QMetaObject::Connection subscription_;
    AppBinding* lifecycle_ = nullptr;
};

} // namespace tavlimo
