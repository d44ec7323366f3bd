/*
 * Routes a chat file to one of three ends: a preview signal, a copy on disk or an outside
 * application. Opening is synchronous and ends in a signal, while saving and launching are
 * detached coroutines that take their arguments by value and watch the object through a QPointer,
 * since it may be destroyed while they are suspended. The save entries share one coroutine and
 * differ only in the constant SaveKind they pass. Outcomes reach the user through alert(), which
 * depends on the chat being shown. The texts function has to be set through setParts() before use,
 * because it is called without a check.
 */
#include "app/features/transfer/chat_file_actions.h"

#include "app/core/platform/file_launcher.h"
#include "app/core/utils/debug_print.h"
#include "app/core/utils/async.h"
#include "app/features/transfer/transfer_formats.h"
#include "app/l10n/app_localizations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <stdexcept>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("ChatFileActions"));
    return log;
}

// The values are positional: text for a missing file, dialog filter, success text, failure text,
// log prefix. Without a group the dialog is given no file type, and the null success member makes
// save() fall back to its fixed text.
const ChatFileActions::SaveKind kFile{&AppLocalizations::noFilesSelected, std::nullopt, nullptr,
                                      &AppLocalizations::transferFailed, QStringLiteral("桌面端保存文件失败: ")};
const ChatFileActions::SaveKind kImage{
    &AppLocalizations::imageNotExists,
    FileTypeGroup{QStringLiteral("Images"),
                  {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif"),
                   QStringLiteral("bmp"), QStringLiteral("webp")}},
    &AppLocalizations::imageSavedToGallery, &AppLocalizations::cantSaveImageToGallery,
    QStringLiteral("桌面端保存图片失败: ")};
const ChatFileActions::SaveKind kVideo{
    &AppLocalizations::videoNotExists,
    FileTypeGroup{QStringLiteral("Videos"),
                  {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi"), QStringLiteral("mkv"),
                   QStringLiteral("webm")}},
    &AppLocalizations::videoSavedToGallery, &AppLocalizations::cantSaveVideoToGallery,
    QStringLiteral("桌面端保存视频失败: ")};

// Runs on a worker: a copy can be gigabytes. Empty when it succeeded, else the reason.
QString copyFile(QString source, QString target)
{
    // Saving a file onto itself must not remove it first.
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(target).canonicalFilePath())
        return {};
    // The save dialog already asked whether to replace an existing file.
    if (QFileInfo::exists(target) && !QFile::remove(target))
        return QStringLiteral("cannot replace ") + target;
    // QFile::copy never overwrites, which is why an existing target has to be removed before this
    // point.
    QFile file(source);
    if (!file.copy(target))
        return file.errorString();
    return {};
}

} // namespace

ChatFileActions::ChatFileActions(QObject* parent) : QObject(parent) {}

QString ChatFileActions::fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

QUrl ChatFileActions::urlOf(const QString& path) { return QUrl::fromLocalFile(path); }

void ChatFileActions::openFile(const QString& path, const QString& name)
{
    if (!QFileInfo::exists(path) || !shown())
        return;
    // The path picks the preview; the display name is used only for the information dialog.
    if (transfer_format::isImageFileName(path))
        emit imagePreviewRequested(path);
    else if (transfer_format::isVideoFileName(path))
        emit videoPreviewRequested(path);
    else
        emit fileInfoRequested(fileInfo(path, name));
}

// A file that is gone still yields a complete map, with the unknown-size text in place of a
// number.
QVariantMap ChatFileActions::fileInfo(const QString& path, const QString& name) const
{
    const AppLocalizations& texts = parts_.texts();
    const QFileInfo file(path);
    QString size;
    if (file.exists()) {
        size = transfer_format::infoSize(file.size());
    } else {
        size = texts.unknownSize();
        debugPrint(QStringLiteral("获取文件大小失败: ") + QStringLiteral("no such file"));
    }
    // The type comes from the display name, not the path, and only the last suffix counts:
    // "a.tar.gz" gives "GZ", while "README" has none and gets the text for other types.
    const QString extension = QFileInfo(name).suffix();
    return {
        {QStringLiteral("name"), name},
        {QStringLiteral("size"), size},
        {QStringLiteral("icon"), transfer_format::typeIcon(name)},
        {QStringLiteral("type"),
         texts.fileType() + QStringLiteral(": ") + (extension.isEmpty() ? texts.other() : extension.toUpper())},
        {QStringLiteral("path"), path},
    };
}

void ChatFileActions::saveFile(const QString& path) { startDetached(save(path, kFile), logger(), {}); }

void ChatFileActions::saveImage(const QString& path) { startDetached(save(path, kImage), logger(), {}); }

void ChatFileActions::saveVideo(const QString& path) { startDetached(save(path, kVideo), logger(), {}); }

void ChatFileActions::saveMedia(const QString& path)
{
    // Lowercased before the comparison, so "CLIP.MOV" is saved as a video. The choice affects only
    // the dialog filter and the texts; the copying is the same.
    const QString extension = QFileInfo(path).suffix().toLower();
    for (const char* video : {"mp4", "mov", "avi"})
        if (extension.contains(QLatin1String(video)))
            return saveVideo(path);
    saveImage(path);
}

void ChatFileActions::exportFile(const QString& path)
{
    debugPrint(QStringLiteral("分享文件: ") + path);
    saveFile(path);
}

void ChatFileActions::openWithDefaultApp(const QString& path)
{
    if (parts_.launcher)
        startDetached(openWithLauncher(path), logger(), {});
}

QCoro::Task<> ChatFileActions::openWithLauncher(QString path)
{
    // Taken before the first suspension, because `this` may be gone when the launcher answers.
    QPointer<ChatFileActions> self(this);
    const FileOpenResult result = co_await parts_.launcher->open(path);
    // A successful open needs no message, and without the object there is neither a texts table to
    // ask nor a signal to emit.
    if (result.opened || !self)
        co_return;
    debugPrint(QStringLiteral("打开文件失败: ") + result.message);
    // The file preview's alert: a file nothing opens is said, not passed over.
    const AppLocalizations& texts = parts_.texts();
    alert(texts.openFailed(), texts.cannotOpenFile(result.message));
}

QCoro::Task<> ChatFileActions::save(QString path, SaveKind kind)
{
    const AppLocalizations& texts = parts_.texts();
    // Checked before the dialog, so the user is not asked for a target when there is nothing to
    // copy.
    if (!QFileInfo::exists(path)) {
        alert(texts.error(), (texts.*kind.missing)());
        co_return;
    }
    QPointer<ChatFileActions> self(this);
    try {
        // Thrown inside the try so that a lack of dialogs is logged and alerted in the same way as
        // a failed copy.
        if (!parts_.dialogs)
            throw std::runtime_error("no save dialog");
        // Named arguments: g++ 12 destroys a temporary handed to a coroutine in a co_await twice.
        const QString suggested = fileNameOf(path);
        const std::optional<FileTypeGroup> group = kind.group;
        const std::optional<QString> target = co_await parts_.dialogs->saveLocation(suggested, group);
        // No target ends the save silently, with neither alert nor log.
        if (!target || !self)
            co_return;
        // copyFile gets its own copies of both paths and touches no member, so the copy can finish
        // even if this object is destroyed meanwhile. The object must be checked again afterwards.
        const QString failure = co_await QtConcurrent::run(&copyFile, path, *target);
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        if (self)
            alert(texts.success(), kind.saved ? (texts.*kind.saved)() : QStringLiteral("文件已保存"));
    } catch (const std::exception& error) {
        // toStdString() encodes as UTF-8, so decoding as UTF-8 restores non-Latin paths in the
        // reason.
        const QString reason = QString::fromUtf8(error.what());
        // Uses only values held by the coroutine, so the failure is logged even when the object is
        // gone; the alert below needs the object.
        debugPrint(kind.debugLead + reason);
        if (self)
            alert(texts.error(), (texts.*kind.failure)() + QStringLiteral(": ") + reason);
    }
}

void ChatFileActions::alert(const QString& title, const QString& message)
{
    if (shown())
        emit alertRequested(title, message);
}

} // namespace tavlimo
