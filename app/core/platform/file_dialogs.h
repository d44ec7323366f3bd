#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class QFileDialog;
class QWindow;

namespace tavlimo {

// A named group of accepted extensions for a save dialog ("Images": jpg, png …).
struct FileTypeGroup {
    QString label;
    QStringList extensions;
};

// The platform's file dialogs: several files to send, photos and videos to send, one file of a
// given type, and where to save a copy. Cancelling answers an empty list or none; a dialog that
// cannot be shown throws std::runtime_error.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // Any type, several files.
    virtual QCoro::Task<QStringList> pickFiles() = 0;
    // Several images and videos.
    virtual QCoro::Task<QStringList> pickMedia() = 0;
    // One existing file of the group's types; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> openFile(FileTypeGroup group) = 0;
    // The chosen path, suggesting `suggestedName`, limited to `group` when one is given.
    virtual QCoro::Task<std::optional<QString>> saveLocation(QString suggestedName,
                                                             std::optional<FileTypeGroup> group) = 0;
};

// Qt's own file dialogs. Each opens above the program's window and blocks it until it closes,
// and only one is open at a time: asking for another while one is open brings the open one to
// the front and answers as cancelled. A dialog starts in the folder of the last file chosen in
// one of its kind, else in the user's pictures folder (photos and videos) or documents folder
// (everything else), else in the home folder.
class QtFileDialogs final : public FileDialogs {
public:
    // Where dialogs start until the user has chosen a file.
    struct StartFolders {
        QString documents;
        QString pictures;

        // The desktop's documents and pictures folders.
        static StartFolders standard();
    };

    // `window` gives the window the dialogs belong to; none opens them on their own.
    explicit QtFileDialogs(std::function<QWindow*()> window = {}, StartFolders folders = StartFolders::standard());

    QCoro::Task<QStringList> pickFiles() override;
    QCoro::Task<QStringList> pickMedia() override;
    QCoro::Task<std::optional<QString>> openFile(FileTypeGroup group) override;
    QCoro::Task<std::optional<QString>> saveLocation(QString suggestedName,
                                                     std::optional<FileTypeGroup> group) override;

    // The dialog on screen, if any.
    QFileDialog* openDialog() const;

private:
    enum class Kind { documents, pictures };

    // A dialog that starts where dialogs of `kind` start; null while another one is open.
    QFileDialog* make(Kind kind);
    // Shows the dialog without a nested event loop (the chat keeps following its streams) and
    // answers the chosen paths, none when it was cancelled.
    QCoro::Task<QStringList> run(QFileDialog* dialog, Kind kind);
    QString startFolder(Kind kind) const;

    std::function<QWindow*()> window_;
    StartFolders folders_;
    QString lastDocuments_;
    QString lastPictures_;
    QPointer<QFileDialog> open_;
};

// For tests: answers each dialog with the next scripted answer (cancelled when none is left)
// and records what was asked.
class MemoryFileDialogs final : public FileDialogs {
public:
    QCoro::Task<QStringList> pickFiles() override;
    QCoro::Task<QStringList> pickMedia() override;
    QCoro::Task<std::optional<QString>> openFile(FileTypeGroup group) override;
    QCoro::Task<std::optional<QString>> saveLocation(QString suggestedName,
                                                     std::optional<FileTypeGroup> group) override;

    struct SaveRequest {
        QString suggestedName;
        std::optional<FileTypeGroup> group;
    };

    std::deque<QStringList> pickedFiles;
    std::deque<QStringList> pickedMedia;
    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    // Set: the next dialog throws this text instead of answering.
    std::optional<QString> failure;
    int filePicks = 0;
    int mediaPicks = 0;
    std::vector<FileTypeGroup> openRequests;
    std::vector<SaveRequest> saveRequests;
};

} // namespace tavlimo
