#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

// The application's folders: under its documents folder the send folder (one folder per
// outgoing transfer) and the received folder; under its private temporary base (the
// application's cache folder) the working folder "Temp" and the scratch folders of other
// services, all of them private.
class PathManager {
public:
    static inline const QString kSendFolderName = QStringLiteral("send_files");
    static inline const QString kReceivedFolderName = QStringLiteral("receive_files");
    static inline const QString kTemporaryFolderName = QStringLiteral("Temp");
    static inline const QString kLegacyReceivedFolderName = QStringLiteral("Documents");

    // `temporaryBase` stands for the platform's temporary directory. It must be private to this
    // user: it is created with mode 0700 and refused when another user owns it.
    PathManager(QString documentsDirectory, QString temporaryBase);

    // Documents in <XDG documents>/Tavlimo, scratch in the application's cache location.
    static PathManager& instance();

    // Creates the send, received and temporary folders once per instance; a failure leaves
    // it not done, so a later call tries again.
    QCoro::Task<> init();
    bool isInitialised() const { return sendFilePath_.has_value(); }

    // <send folder>/<transferId>, created when missing. Raises ArgumentError for an id of
    // another shape and std::logic_error before init has completed.
    QString getSendFileDir(const QString& transferId) const;

    QCoro::Task<QString> receivedFilesDirectory() const;
    QCoro::Task<QString> sentFilesDirectory() const;
    QCoro::Task<QString> getAppDirectory() const;

    // The private base that stands for the platform's temporary directory ("web_assets",
    // "transfers" and "Temp" live under it); created and checked on every call. Raises
    // std::runtime_error when it cannot be made private.
    QString temporaryDirectory() const;
    // <temporary>/Temp, created when missing.
    QString temporaryFolder() const;

    const QString& documentsDirectory() const { return documentsDirectory_; }

    // Creates `path` (and its parents) when missing; raises std::runtime_error when it cannot.
    static void ensureFolder(const QString& path);
    // PrivatePaths::ensureFolder: `path` and the folders made on the way are 0700, owned by
    // this user and closed to others.
    static void ensurePrivateFolder(const QString& path);

private:
    QString join(const QString& folder) const;

    QString documentsDirectory_;
    QString temporaryBase_;
    std::optional<QString> sendFilePath_;
};

} // namespace tavlimo
