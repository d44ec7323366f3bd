#pragma once

#include "app/core/models/file_manager_entry.h"
#include "app/core/utils/logger.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace tavlimo {

// The index the file manager lists: every file under the sent-files and received-files
// folders, kept in memory and in "file_metadata.json" in the documents folder. It learns of
// files only by scanning the two folders, and never reads, lists or deletes anything outside them.
class FileManagerService {
public:
    static inline const QString kIndexFileName = QStringLiteral("file_metadata.json");

    struct Folders {
        QString documents;
        QString sent;
        QString received;
    };
    // Resolves (and creates) the three folders; throws when it cannot.
    using FolderResolver = std::function<QCoro::Task<Folders>()>;

    explicit FileManagerService(FolderResolver resolveFolders);

    static FileManagerService& instance();

    QCoro::Task<> init();
    QCoro::Task<> refreshFiles();
    bool isInitialized() const { return initialized_; }

    const std::vector<FileManagerEntry>& files() const { return files_; }
    std::vector<FileManagerEntry> getSentFiles() const;
    std::vector<FileManagerEntry> getReceivedFiles() const;

    // Sorts `files` in place by "name", "size", "date" or "type"; any other key leaves it.
    static std::vector<FileManagerEntry>& sortFiles(std::vector<FileManagerEntry>& files, bool ascending,
                                                    const QString& sortBy);
    std::vector<FileManagerEntry> searchFiles(std::optional<FileType> type, bool isSent,
                                              std::optional<QString> query) const;

    QCoro::Task<bool> deleteFile(FileManagerEntry file);
    QCoro::Task<bool> deleteAllFiles(bool isSent);

    QString indexFilePath() const { return indexFile_; }

private:
    QCoro::Task<> scanAndUpdate();
    void loadIndex();
    void saveIndex();
    void removeEmptyFolders(QString folder);
    // True for a path inside the sent-files or received-files folder (links resolved).
    bool insideRoots(const QString& path) const;

    FolderResolver resolveFolders_;
    std::optional<Folders> folders_;
    QString indexFile_;
    bool initialized_ = false;
    std::vector<FileManagerEntry> files_;
    Logger logger_{QStringLiteral("FileManagerService")};
};

} // namespace tavlimo
