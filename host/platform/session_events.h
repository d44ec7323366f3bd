#pragma once

#include <QObject>

namespace tavlimo::host {

// What the desktop tells about the user's session that stops clipboard access: the screen lock,
// sleep, displays going dark, a session that is not the active one, and the application
// becoming active. A desktop that tells nothing leaves every flag clear.
class SessionEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void screenLocked(bool locked);
    void systemSleeping(bool sleeping);
    void displaysSleeping(bool sleeping);
    void sessionActive(bool active);
    void applicationActivated();
};

} // namespace tavlimo::host
