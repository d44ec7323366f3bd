#pragma once

#include "app/core/models/message_file_model.h"
#include "app/core/services/file_service/send_folder_copies.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

namespace tavlimo {

class DeviceManagerService;
class DownloadTokenManager;
class MessageStoreService;
class PathManager;
class TransferLink;

// Sends files to browsers, which download instead of taking chunks: the file is copied into its
// transfer's send folder (the chat shows the copy's progress), a download token is issued for the
// transfer, the browser, the file's size and the browser's address, and the browser is sent a
// "web_file_send" with the token-protected path of the download route.
class WebTransferManager : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        TransferLink& link;
        MessageStoreService& messageStore;
        PathManager& paths;
        DownloadTokenManager& tokens;
        const DeviceManagerService& devices;
        Clock& clock;
    };

    explicit WebTransferManager(Collaborators collaborators, QObject* parent = nullptr);

    // Completes once "web_file_send" went out, or when the send was cancelled during its copy.
    // Raises std::runtime_error for a missing source, a failed copy and an offer that no
    // connection of the browser took; the chat message then reads failed.
    QCoro::Task<> sendFile(QString path, QString deviceId);
    // Stops a send whose file is still being copied; nothing happens once the copy has ended.
    void cancelPreparing(const QString& transferId);
    bool isPreparing(const QString& transferId) const { return copies_.isPreparing(transferId); }

    // "/files/<device>/<transfer>/<name>?token=<token>", each part percent-encoded: the download
    // route decodes every path segment, so a name with "#", "?", "%" or spaces arrives whole.
    static QString downloadPath(const QString& deviceId, const QString& transferId, const QString& fileName,
                                const QString& token);
    static Json webFileSend(const QString& transferId, const QString& senderId, const QString& receiverId,
                            const QString& fileName, qint64 fileSize, const QString& token, const QDateTime& now);

private:
    QCoro::Task<> offer(QString transferId, QString deviceId, QString copy, QString fileName, qint64 fileSize);
    // A send that cannot go on leaves nothing behind: the message ends as `status`, the transfer
    // is no longer being prepared, and its send folder goes.
    void windUp(const QString& transferId, FileMessageStatus status);

    TransferLink& link_;
    MessageStoreService& messageStore_;
    PathManager& paths_;
    DownloadTokenManager& tokens_;
    const DeviceManagerService& devices_;
    Clock& clock_;
    SendFolderCopies copies_;
    Logger logger_{QStringLiteral("WebTransferManager")};
};

} // namespace tavlimo
