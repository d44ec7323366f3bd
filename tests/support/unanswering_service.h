#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace tavlimo::test {

// An address on 127.0.0.1 that takes connections and never says a word: a telemetry service
// that has stopped answering. It counts the connections it took.
class UnansweringService : public QObject {
    Q_OBJECT
public:
    UnansweringService();

    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort()); }
    int connections() const { return static_cast<int>(sockets_.size()); }

    // Points the telemetry of the real program run with `home` (see AppRun) at this service.
    void configure(const QString& home) const;

private:
    QTcpServer server_;
    std::vector<QPointer<QTcpSocket>> sockets_;
};

} // namespace tavlimo::test
