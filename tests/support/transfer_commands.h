#pragma once

// The file-transfer verbs of a device process (DeviceProcessPeer's extra commands):
//   SENDFILE <peer> <path>   → "SENDING <transferId>" at once; "SENT <transferId> ok" or
//                              "SENT <transferId> failed <error>" when the send has ended
//   CANCEL <transferId> <peer> → the chat screen's cancel; "CANCELLED <transferId>"
//   STATUS <transferId>      → "STATUS <transferId> <file status> <progress>" or "... none"
//   HISTORY <transferId>     → "HISTORY <transferId> <statuses in order> <progress steps>"
//   RECEIVED                 → "RECEIVED <json [{path, size, sha256, executable}]>", paths
//                              relative to the received folder
//   PARTIALS                 → "PARTIALS <json [paths]>" below the private transfers folder
//   JOBS                     → "JOBS <registered transfer jobs>"
//   RSS                      → "RSS <peak resident kB>"
// Whenever a file message reaches a final status the device says
// "FINAL <transferId> <status> <epoch ms>".

#include "tests/support/device_process.h"
#include "tests/support/file_content.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tavlimo::test {

class TransferCommands {
public:
    explicit TransferCommands(MessagingNode& node);

    bool handle(const QString& verb, const QString& rest);
    DeviceProcessPeer::Command handler()
    {
        return [this](const QString& verb, const QString& rest) { return handle(verb, rest); };
    }

private:
    struct Seen {
        QStringList statuses;
        int progressSteps = 0;
        bool final = false;
    };

    void observe(const MessageModel& message);
    void sendFile(const QString& peer, const QString& path);
    void cancel(const QString& transferId, const QString& peer);
    QString receivedListing() const;
    QString partialListing() const;

    MessagingNode& node_;
    QHash<QString, Seen> seen_;
    // Ends the subscription to the node's store when these commands go, before the node does.
    QObject subscriptions_;
};

// What the chat screen does for the cancel control of a running transfer, sent or received:
// the message cancelled, the peer told with "cancel_transfer", the engine's job cancelled.
void cancelLikeTheChatScreen(MessagingNode& node, const QString& transferId, const QString& peer);
// Peak resident memory of this process (VmHWM) in kB.
qint64 peakResidentKib();

} // namespace tavlimo::test
