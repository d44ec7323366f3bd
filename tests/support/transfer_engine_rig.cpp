/*
 * Drives a file-transfer engine step by step in virtual time, so tests don't wait on real delays.
 * runUntil alternates between moving the clock and settle, which lets worker threads and queued
 * events finish. The other device is played through the link, whose onSend hook can answer
 * announcements, and the remaining methods read results back from the store.
 */
#include "tests/support/transfer_engine_rig.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>

namespace tavlimo::test {

TransferEngineRig::TransferEngineRig()
{
    link.presentedKeys.insert(kPeer, {peerKeys.publicKey()});
    settle();
}

void TransferEngineRig::settle()
{
    // A finished worker may queue an event, and handling that event may start another worker, so
    // one pass isn't enough; three follow a short chain of these.
    for (int round = 0; round < 3; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        drainEvents();
    }
}

bool TransferEngineRig::runUntil(const std::function<bool()>& condition, Clock::Duration step, int maxSteps)
{
    settle();
    for (int i = 0; i < maxSteps; ++i) {
        if (condition())
            return true;
        clock.advance(step);
        settle();
    }
    // Checks once more because the last step may have fulfilled the condition. With the defaults
    // the clock moves at most 20 × 20000 = 400000 units.
    return condition();
}

QString TransferEngineRig::makeFile(const QString& name, qint64 size)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    file.write(bytes);
    return path;
}

QString TransferEngineRig::lastTransferId() const
{
    const QList<MessageModel> messages = store.getMessagesForDevice(kPeer);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->file())
            return it->file()->transferId();
    }
    return {};
}

std::optional<MessageFileModel> TransferEngineRig::filePart(const QString& transferId) const
{
    const auto message = store.getMessageByTransferId(transferId);
    return message ? message->file() : std::nullopt;
}

void TransferEngineRig::acknowledgeAnnouncements(const QString& from, bool accepted)
{
    // Replaces a hook set earlier on the link.
    link.onSend = [this, from, accepted](const QString&, const Json& message) {
        if (json::stringField(message, "type") != QStringLiteral("file_info"))
            return;
        Json ack{{"type", "file_info_ack"},
                 {"transferId", message["transferId"]},
                 {"accepted", accepted},
                 {"_authorizedSenderId", json::toStd(from)}};
        // The answer waits for the event loop, so it reaches the engine after its send call has
        // returned, not in the middle of it.
        QTimer::singleShot(0, &link, [this, ack] { link.receive(ack); });
    };
}

} // namespace tavlimo::test
