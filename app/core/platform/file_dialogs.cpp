#include "app/core/platform/file_dialogs.h"

#include <QFileDialog>

#include <QCoroSignal>

#include <memory>

namespace tavlimo {

namespace {

// Shows the dialog without a nested event loop (the chat keeps following its streams) and
// answers the chosen paths, none when it was cancelled.
QCoro::Task<QStringList> runDialog(QFileDialog* dialog)
{
    std::unique_ptr<QFileDialog, void (*)(QFileDialog*)> owned(dialog, [](QFileDialog* d) { d->deleteLater(); });
    dialog->open();
    const int result = co_await qCoro(dialog, &QFileDialog::finished);
    if (result != QDialog::Accepted)
        co_return QStringList();
    co_return dialog->selectedFiles();
}

QFileDialog* openDialog(QFileDialog::FileMode mode)
{
    auto* dialog = new QFileDialog;
    dialog->setFileMode(mode);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog, so every desktop (and the tests' X server) sees the same one.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    return dialog;
}

QString filterOf(const FileTypeGroup& group)
{
    QStringList patterns;
    for (const QString& extension : group.extensions)
        patterns << QStringLiteral("*.") + extension;
    return group.label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

} // namespace

QCoro::Task<QStringList> QtFileDialogs::pickFiles()
{
    QFileDialog* dialog = openDialog(QFileDialog::ExistingFiles);
    co_return co_await runDialog(dialog);
}

QCoro::Task<QStringList> QtFileDialogs::pickMedia()
{
    QFileDialog* dialog = openDialog(QFileDialog::ExistingFiles);
    dialog->setMimeTypeFilters({QStringLiteral("image/*"), QStringLiteral("video/*")});
    dialog->setNameFilters({QStringLiteral("Images and videos (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.heic *.heif "
                                           "*.mp4 *.mov *.avi *.mkv *.webm)")});
    co_return co_await runDialog(dialog);
}

QCoro::Task<std::optional<QString>> QtFileDialogs::openFile(FileTypeGroup group)
{
    QFileDialog* dialog = openDialog(QFileDialog::ExistingFile);
    dialog->setNameFilter(filterOf(group));
    const QStringList chosen = co_await runDialog(dialog);
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveLocation(QString suggestedName,
                                                                std::optional<FileTypeGroup> group)
{
    auto* dialog = new QFileDialog;
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->selectFile(suggestedName);
    if (group)
        dialog->setNameFilter(filterOf(*group));
    const QStringList chosen = co_await runDialog(dialog);
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

namespace {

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
