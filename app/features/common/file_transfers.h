#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

namespace tavlimo {

class FileService;

// What the chat uses of the file-transfer engine: handing a file over for sending, following
// the progress of transfers and cancelling them. Screen tests stand in an engine that records.
class FileTransfers : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Completes when the hand-over has ended: for another application device when the whole
    // transfer has ended, for a browser when the download link was sent. Throws on failure; a
    // preparation the user cancelled completes normally.
    virtual QCoro::Task<> sendFile(QString path, QString deviceId) = 0;
    // Stops a running transfer in either direction and marks its message cancelled.
    virtual void cancelTransfer(const QString& transferId) = 0;
    // Stops a send that is still copying its file; `webDevice` names the browser road.
    virtual void cancelPreparing(const QString& transferId, bool webDevice) = 0;

signals:
    // A transfer's share done, between 0 and 1.
    void progress(const QString& transferId, double progress);
};

// The application's engine; a browser's preparation is stopped on its download road.
class EngineFileTransfers final : public FileTransfers {
    Q_OBJECT
public:
    explicit EngineFileTransfers(FileService& engine, QObject* parent = nullptr);

    QCoro::Task<> sendFile(QString path, QString deviceId) override;
    void cancelTransfer(const QString& transferId) override;
    void cancelPreparing(const QString& transferId, bool webDevice) override;

private:
    FileService& engine_;
};

} // namespace tavlimo
