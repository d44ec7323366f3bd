/*
 * Turns the map QML hands in into a file record and derives from it the name, URL, icon and texts
 * the preview page shows. Setting the entry parses it at once, but the kind and the error are
 * worked out by prepare(), which runs on mount and again for an entry that changes while mounted.
 * Opening the file runs as a detached coroutine that reports a failure through openFailed.
 */
#include "app/features/file_manager/file_preview_state.h"

#include "app/core/platform/file_launcher.h"
#include "app/core/utils/async.h"
#include "app/features/common/screen_services.h"
#include "app/features/file_manager/file_list_model.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("FilePreviewState"));
    return log;
}

} // namespace

void FilePreviewState::setEntry(const QVariantMap& entry)
{
    // An equal map ends here, so a binding that yields the same values again causes no signal and
    // no second preparation.
    if (entry_ == entry)
        return;
    entry_ = entry;
    file_ = FileListModel::fromVariant(entry);
    emit entryChanged();
    if (mounted_)
        prepare();
}

QString FilePreviewState::name() const { return file_ ? file_->name() : QString(); }

QUrl FilePreviewState::fileUrl() const { return file_ ? QUrl::fromLocalFile(file_->path()) : QUrl(); }

void FilePreviewState::mount()
{
    if (mounted_)
        return;
    mounted_ = true;
    prepare();
}

void FilePreviewState::prepare()
{
    loading_ = true;
    errorMessage_.clear();
    emit preparedChanged();
    try {
        // Thrown rather than returned, so that a missing file takes the same way to the error text
        // and the final signal as other failures.
        if (!file_)
            throw std::runtime_error("no file");
        kind_ = file_->type();
    } catch (const std::exception& failure) {
        errorMessage_ = texts().cannotPreviewFile(QString::fromUtf8(failure.what()));
    }
    loading_ = false;
    emit preparedChanged();
}

QString FilePreviewState::kindIcon() const
{
    // An unset kind counts as other. An image has no case here and gets the plain document icon
    // too.
    switch (kind_.value_or(FileType::other)) {
    case FileType::video:
        return QStringLiteral("video_camera");
    case FileType::audio:
        return QStringLiteral("music_note");
    case FileType::document:
        return QStringLiteral("document");
    default:
        return QStringLiteral("doc_plain");
    }
}

QString FilePreviewState::kindLabel() const
{
    const AppLocalizations& texts = this->texts();
    switch (kind_.value_or(FileType::other)) {
    case FileType::video:
        return texts.videoFile();
    case FileType::audio:
        return texts.audioFile();
    case FileType::document:
        return texts.documentFile();
    default:
        return texts.file();
    }
}

QString FilePreviewState::sizeInfo() const
{
    return file_ ? texts().fileSizeInfo(kindLabel(), file_->formattedSize()) : QString();
}

void FilePreviewState::openWithExternalApp()
{
    if (file_)
        startDetached(open(), logger(), QStringLiteral("打开文件失败: "));
}

QCoro::Task<> FilePreviewState::open()
{
    // The page may be destroyed while the launcher works. The guarded pointer is null then, so
    // after the wait the object is reached only through it.
    QPointer<FilePreviewState> self(this);
    FileLauncher* launcher = services() ? services()->parts().fileLauncher : nullptr;
    if (!launcher)
        co_return;
    const QString path = file_->path();
    const FileOpenResult result = co_await launcher->open(path);
    if (!result.opened && self && self->mounted_)
        emit self->openFailed(self->texts().cannotOpenFile(result.message));
}

} // namespace tavlimo
