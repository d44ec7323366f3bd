#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace tavlimo::host {

// One running program per user configuration: the first start owns a lock and a local socket
// beside it; a later start asks that one to show its window and ends. The place derives from
// the configuration folder, so two homes (or test runs) never see each other.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the instance; the default is this user's configuration folder.
    explicit SingleInstance(QString key = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one that runs (and now listens); false when another one
    // runs and was asked to show itself.
    bool claim();

    QString socketPath() const { return socketPath_; }

signals:
    // Another start of the program asked this one to show its window.
    void activationRequested();

private:
    bool askRunningInstance() const;
    void onConnection();

    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

} // namespace tavlimo::host
