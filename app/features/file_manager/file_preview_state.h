#pragma once

#include "app/core/models/file_manager_entry.h"
#include "app/features/common/screen_state.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

// One stored file on a page of its own: an image in the zoomable viewer, any other kind as a
// large icon with its name, kind and size; every form offers to open it with the application
// the desktop assigns to it.
class FilePreviewState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap entry READ entry WRITE setEntry NOTIFY entryChanged FINAL)
    Q_PROPERTY(QString name READ name NOTIFY entryChanged FINAL)
    Q_PROPERTY(QUrl fileUrl READ fileUrl NOTIFY entryChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY preparedChanged FINAL)
    Q_PROPERTY(bool error READ error NOTIFY preparedChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY preparedChanged FINAL)
    Q_PROPERTY(bool isImage READ isImage NOTIFY preparedChanged FINAL)
    Q_PROPERTY(QString kindIcon READ kindIcon NOTIFY preparedChanged FINAL)
    Q_PROPERTY(QString sizeInfo READ sizeInfo NOTIFY preparedChanged FINAL)
public:
    using ScreenState::ScreenState;

    QVariantMap entry() const { return entry_; }
    void setEntry(const QVariantMap& entry);
    QString name() const;
    QUrl fileUrl() const;
    bool loading() const { return loading_; }
    bool error() const { return !errorMessage_.isEmpty(); }
    QString errorMessage() const { return errorMessage_; }
    bool isImage() const { return kind_ == FileType::image; }
    // The simple preview's icon and its line of kind and size.
    QString kindIcon() const;
    QString sizeInfo() const;

    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount() { mounted_ = false; }
    Q_INVOKABLE void openWithExternalApp();

signals:
    void entryChanged();
    void preparedChanged();
    // The open failed: the dialog's text.
    void openFailed(const QString& text);

private:
    void prepare();
    QCoro::Task<> open();
    QString kindLabel() const;

    QVariantMap entry_;
    std::optional<FileManagerEntry> file_;
    std::optional<FileType> kind_;
    bool mounted_ = false;
    bool loading_ = true;
    QString errorMessage_;
};

} // namespace tavlimo
