#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <deque>
#include <optional>
#include <stdexcept>
#include <vector>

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

    // Any type, several files, no start folder.
    virtual QCoro::Task<QStringList> pickFiles() = 0;
    // Several images and videos.
    virtual QCoro::Task<QStringList> pickMedia() = 0;
    // One existing file of the group's types; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> openFile(FileTypeGroup group) = 0;
    // The chosen path, suggesting `suggestedName`, limited to `group` when one is given.
    virtual QCoro::Task<std::optional<QString>> saveLocation(QString suggestedName,
                                                             std::optional<FileTypeGroup> group) = 0;
};

// Qt's own file dialogs, as windows of their own beside the main window.
class QtFileDialogs final : public FileDialogs {
public:
    QCoro::Task<QStringList> pickFiles() override;
    QCoro::Task<QStringList> pickMedia() override;
    QCoro::Task<std::optional<QString>> openFile(FileTypeGroup group) override;
    QCoro::Task<std::optional<QString>> saveLocation(QString suggestedName,
                                                     std::optional<FileTypeGroup> group) override;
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
