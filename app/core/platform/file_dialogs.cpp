/*
 * Shows Qt's file dialogs as coroutines and, for tests, answers the same requests from scripted
 * queues. On the Qt side a request first gets its dialog from make, sets the mode and filters on
 * it, then awaits run, which shows it, waits for it to finish and returns the chosen paths. open_
 * is what holds the dialogs to one at a time, and the two last-folder strings carry the place of
 * an accepted choice over to the next dialog of that kind. The scripted side notes the request
 * before it takes an answer, so a request that throws is recorded too.
 */
#include "app/core/platform/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWindow>

#include <QCoroSignal>

#include <memory>

namespace tavlimo {

namespace {

QString filterOf(const FileTypeGroup& group)
{
    QStringList patterns;
    for (const QString& extension : group.extensions)
        patterns << QStringLiteral("*.") + extension;
    return group.label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// The order of the list is the order of preference. A remembered folder that has since been
// deleted or unmounted is skipped, so the dialog still starts somewhere that exists.
QString firstExisting(std::initializer_list<QString> folders)
{
    for (const QString& folder : folders)
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    return QDir::homePath();
}

} // namespace

QtFileDialogs::StartFolders QtFileDialogs::StartFolders::standard()
{
    return {QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)};
}

QtFileDialogs::QtFileDialogs(std::function<QWindow*()> window, StartFolders folders)
    : window_(std::move(window)), folders_(std::move(folders))
{
}

QString QtFileDialogs::startFolder(Kind kind) const
{
    if (kind == Kind::pictures)
        return firstExisting({lastPictures_, folders_.pictures});
    return firstExisting({lastDocuments_, folders_.documents});
}

QFileDialog* QtFileDialogs::openDialog() const
{
    return open_;
}

QFileDialog* QtFileDialogs::make(Kind kind)
{
    // open_ is a QPointer: a dialog destroyed in some other way reads as null here and does not
    // block later requests.
    if (open_) {
        // A second button pressed while a dialog is open: that dialog is what the user looks for.
        open_->raise();
        open_->activateWindow();
        return nullptr;
    }
    auto* dialog = new QFileDialog;
    // Qt's own dialog, so every desktop (and the tests' X server) sees the same one.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(startFolder(kind));
    open_ = dialog;
    return dialog;
}

QCoro::Task<QStringList> QtFileDialogs::run(QFileDialog* dialog, Kind kind)
{
    // The coroutine can resume from inside the dialog's own finished signal, so the dialog must
    // outlive that call; deleteLater leaves the deletion to the event loop. The owner also covers
    // an early end of the coroutine.
    std::unique_ptr<QFileDialog, void (*)(QFileDialog*)> owned(dialog, [](QFileDialog* d) { d->deleteLater(); });
    // Above the program's window and blocking it: a dialog behind the window, or a second one
    // beside the first, is a dialog the user loses.
    dialog->setWindowModality(Qt::ApplicationModal);
    QWindow* parent = window_ ? window_() : nullptr;
    if (parent) {
        // Asking for winId creates the native window; before that, windowHandle() of a dialog
        // never shown is null.
        dialog->winId();
        dialog->windowHandle()->setTransientParent(parent);
        // The size has to be settled before centring. With a 1000x800 parent at 0,0 (centre
        // 499,399) and a 600x400 dialog (centre 299,199), the dialog's corner goes to 200,200.
        dialog->adjustSize();
        dialog->move(parent->geometry().center() - dialog->rect().center());
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    const int result = co_await qCoro(dialog, &QFileDialog::finished);
    // The dialog stays alive until the event loop deletes it, so the QPointer does not clear
    // itself yet. Without this reset a request made right after closing would only raise the
    // finished dialog and answer as cancelled.
    if (open_ == dialog)
        open_ = nullptr;
    if (result != QDialog::Accepted)
        co_return QStringList();
    const QStringList chosen = dialog->selectedFiles();
    // Reached only after an accepted dialog, so cancelling leaves the starting folder alone.
    // Choosing /home/a/x.pdf makes /home/a the next start for this kind.
    if (!chosen.isEmpty())
        (kind == Kind::pictures ? lastPictures_ : lastDocuments_) = QFileInfo(chosen.first()).absolutePath();
    co_return chosen;
}

QCoro::Task<QStringList> QtFileDialogs::pickFiles()
{
    QFileDialog* dialog = make(Kind::documents);
    if (!dialog)
        co_return QStringList();
    dialog->setFileMode(QFileDialog::ExistingFiles);
    co_return co_await run(dialog, Kind::documents);
}

QCoro::Task<QStringList> QtFileDialogs::pickMedia()
{
    QFileDialog* dialog = make(Kind::pictures);
    if (!dialog)
        co_return QStringList();
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setMimeTypeFilters({QStringLiteral("image/*"), QStringLiteral("video/*")});
    dialog->setNameFilters({QStringLiteral("Images and videos (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.heic *.heif "
                                           "*.mp4 *.mov *.avi *.mkv *.webm)")});
    co_return co_await run(dialog, Kind::pictures);
}

QCoro::Task<std::optional<QString>> QtFileDialogs::openFile(FileTypeGroup group)
{
    QFileDialog* dialog = make(Kind::documents);
    if (!dialog)
        co_return std::nullopt;
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(filterOf(group));
    const QStringList chosen = co_await run(dialog, Kind::documents);
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveLocation(QString suggestedName,
                                                                std::optional<FileTypeGroup> group)
{
    QFileDialog* dialog = make(Kind::documents);
    if (!dialog)
        co_return std::nullopt;
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, which a new copy needs.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    if (group)
        dialog->setNameFilter(filterOf(*group));
    const QStringList chosen = co_await run(dialog, Kind::documents);
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

namespace {

// A set failure goes before the queue and is cleared as it is thrown, so it strikes once and uses
// up no answer. With a failure set and one answer queued, the first call throws, the second
// returns that answer and the third returns `cancelled`.
template <typename Answer>
Answer next(std::deque<Answer>& answers, std::optional<QString>& failure, Answer cancelled)
{
    if (failure) {
        const QString text = *std::exchange(failure, std::nullopt);
        throw std::runtime_error(text.toStdString());
    }
    if (answers.empty())
        return cancelled;
    Answer answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

} // namespace

QCoro::Task<QStringList> MemoryFileDialogs::pickFiles()
{
    ++filePicks;
    co_return next(pickedFiles, failure, QStringList());
}

QCoro::Task<QStringList> MemoryFileDialogs::pickMedia()
{
    ++mediaPicks;
    co_return next(pickedMedia, failure, QStringList());
}

QCoro::Task<std::optional<QString>> MemoryFileDialogs::openFile(FileTypeGroup group)
{
    openRequests.push_back(std::move(group));
    co_return next(openAnswers, failure, std::optional<QString>());
}

QCoro::Task<std::optional<QString>> MemoryFileDialogs::saveLocation(QString suggestedName,
                                                                    std::optional<FileTypeGroup> group)
{
    saveRequests.push_back({suggestedName, group});
    co_return next(saveAnswers, failure, std::optional<QString>());
}

} // namespace tavlimo
