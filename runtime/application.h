#pragma once

#include <QApplication>

namespace tavlimo::runtime {

// The Qt application of the program. Qt cannot carry an exception through its event loop:
// one thrown from a slot or an event handler is caught here, at the edge of the delivery,
// and handed to the uncaught-error handler; the program goes on with the next event.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace tavlimo::runtime
