#include "host/platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace tavlimo::host {

namespace {

constexpr int kAnswerWaitMs = 3000;
const QByteArray kShowRequest = QByteArrayLiteral("show\n");

QString defaultKey()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

} // namespace

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent)
{
    if (key.isEmpty())
        key = defaultKey();
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    // The runtime folder is this user's own (0700); Qt makes one when the session has none.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    socketPath_ = folder + QStringLiteral("/tavlimo-") + QString::fromLatin1(digest);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim()
{
    lock_ = std::make_unique<QLockFile>(socketPath_ + QStringLiteral(".lock"));
    // A lock left by a process that died is taken over by tryLock.
    if (!lock_->tryLock(0)) {
        lock_.reset();
        if (askRunningInstance())
            return false;
        // The holder does not answer (it is still starting, or hangs): run anyway rather than
        // leave the user with nothing.
        return true;
    }
    // A socket left by a process that died would refuse the listen.
    QLocalServer::removeServer(socketPath_);
    server_.listen(socketPath_);
    return true;
}

bool SingleInstance::askRunningInstance() const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kAnswerWaitMs))
        return false;
    socket.write(kShowRequest);
    return socket.waitForBytesWritten(kAnswerWaitMs);
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one short request is read; anything else ends the connection.
            const QByteArray request = socket->read(kShowRequest.size());
            if (request == kShowRequest)
                emit activationRequested();
            socket->disconnectFromServer();
        });
    }
}

} // namespace tavlimo::host
