#pragma once

#include "app/core/models/message_model.h"
#include "app/features/common/screen_state.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

// What the chat with one device does for the device list until the chat screen itself is
// there: its title, and the messages it shows count as read — those stored when it opens and
// those that arrive while it is open.
class DeviceChatState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString receiverId READ receiverId WRITE setReceiverId NOTIFY receiverChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY receiverChanged FINAL)
public:
    explicit DeviceChatState(QObject* parent = nullptr);
    ~DeviceChatState() override;

    QString receiverId() const { return receiverId_; }
    void setReceiverId(const QString& id);
    // The device's nickname when set, else its name.
    QString title() const;

    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount();

signals:
    void receiverChanged();

private:
    void onMessage(const MessageModel& message);
    bool isForThisDevice(const MessageModel& message) const;

    QString receiverId_;
    bool mounted_ = false;
    QMetaObject::Connection subscription_;
};

} // namespace tavlimo
