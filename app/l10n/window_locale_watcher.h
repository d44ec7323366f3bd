#pragma once

#include <QObject>

class QWindow;

namespace tavlimo {

// Tells the views and dialogs of a window that the root view put another locale on it
// (AppLocalizations::localeProperty), so that what they show follows a language change at once.
// One watcher per window, made on first use and owned by the window.
class WindowLocaleWatcher : public QObject {
    Q_OBJECT
public:
    static WindowLocaleWatcher* forWindow(QWindow* window);

signals:
    void localeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowLocaleWatcher(QWindow* window);
};

} // namespace tavlimo
