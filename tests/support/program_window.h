#pragma once

// The real program's main window on the X server the test runs on: the 393 × 852 top-level
// window titled "Tavlimo" of one process (other tests' programs may share the server), grabbed
// to a PNG under <build>/screenshots/, and given clicks and keys as a user gives them (xdotool,
// through the X server's test extension).

#include <QImage>
#include <QRect>
#include <QString>
#include <QWindow>

namespace tavlimo::test {

class ProgramWindow {
public:
    explicit ProgramWindow(qint64 processId) : processId_(processId) {}

    // The window; 0 while there is none.
    WId find() const;
    // Grabs the window and saves it as <name>.png; a null image when there is no window.
    QImage grab(const QString& name) const;
    // A left click at (x, y) of the window, which gets the keyboard focus.
    bool click(int x, int y) const;
    // Raises another top-level window of the process with exactly this title (a dialog it
    // opened) and gives it the keyboard focus; false while there is none.
    bool focusWindowTitled(const QString& title) const;
    // Types the text into the window that has the focus, then, when given, presses `key`
    // ("Return").
    static bool type(const QString& text, const QString& key = {});
    // Pixels within 4 of the colour in each channel, in the whole image or inside `area`.
    static int pixelsOf(const QImage& image, QColor colour, QRect area = {});
    static QString shots();

private:
    qint64 processId_;
};

} // namespace tavlimo::test
