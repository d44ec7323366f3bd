#pragma once

#include "app/core/platform/file_dialogs.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>

namespace tavlimo {

class AppLocalizations;
class FileLauncher;

// What the chat does with a file whose transfer has completed: opens it from its bubble into
// the image preview, the video card or the information dialog; saves a copy where the user
// chooses (exporting is saving a copy, as this desktop has no share sheet); opens it with the
// desktop's default application, and says so when none opens it. It works on the file's path
// and changes no message.
class ChatFileActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of the chat's state")
public:
    struct Parts {
        FileDialogs* dialogs = nullptr;
        FileLauncher* launcher = nullptr;
        // The chat's table of texts, and whether the chat is still shown.
        std::function<const AppLocalizations&()> texts;
        std::function<bool()> shown;
    };

    explicit ChatFileActions(QObject* parent = nullptr);

    void setParts(Parts parts) { parts_ = std::move(parts); }

    // The open control of a completed bubble: nothing for a file that is gone, else the image
    // preview, the video card or the information dialog.
    Q_INVOKABLE void openFile(const QString& path, const QString& name);
    // The last component of the path, as the sheets title a file.
    Q_INVOKABLE static QString fileNameOf(const QString& path);
    Q_INVOKABLE static QUrl urlOf(const QString& path);
    // The bubble's save callback and the sheets' save entries.
    Q_INVOKABLE void saveFile(const QString& path);
    Q_INVOKABLE void saveImage(const QString& path);
    Q_INVOKABLE void saveVideo(const QString& path);
    // The context menu's save: a video by its extension, an image otherwise.
    Q_INVOKABLE void saveMedia(const QString& path);
    Q_INVOKABLE void exportFile(const QString& path);
    Q_INVOKABLE void openWithDefaultApp(const QString& path);
    // What the information dialog shows of a file: "name", "size", "icon" and "type".
    QVariantMap fileInfo(const QString& path, const QString& name) const;

    // How a save differs by what is saved.
    struct SaveKind {
        QString (AppLocalizations::*missing)() const;
        std::optional<FileTypeGroup> group;
        // Empty: the fixed "文件已保存".
        QString (AppLocalizations::*saved)() const;
        QString (AppLocalizations::*failure)() const;
        QString debugLead;
    };

signals:
    void imagePreviewRequested(const QString& path);
    void videoPreviewRequested(const QString& path);
    void fileInfoRequested(const QVariantMap& info);
    // An alert with one button `ok`.
    void alertRequested(const QString& title, const QString& message);

private:
    QCoro::Task<> save(QString path, SaveKind kind);
    QCoro::Task<> openWithLauncher(QString path);
    void alert(const QString& title, const QString& message);
    bool shown() const { return parts_.shown && parts_.shown(); }

    Parts parts_;
};

} // namespace tavlimo
