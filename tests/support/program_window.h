#pragma once

// The real program's main window on the X server the test runs on: found by its title and
// size, grabbed to a PNG under <build>/screenshots/, and given clicks and keys as a user gives
// them (xdotool, through the X server's test extension).

#include <QImage>
#include <QString>
#include <QWindow>

namespace tavlimo::test {

class ProgramWindow {
public:
    // The 393 × 852 top-level window titled "Tavlimo"; 0 while there is none.
    static WId find();
    // Grabs the window and saves it as <name>.png; a null image when there is no window.
    static QImage grab(const QString& name);
    // A left click at (x, y) of the window.
    static bool click(int x, int y);
    // Types the text into the window that has the focus, then, when given, presses `key`
    // ("Return").
    static bool type(const QString& text, const QString& key = {});
    // Pixels within 4 of the colour in each channel.
    static int pixelsOf(const QImage& image, QColor colour);
    static QString shots();
};

} // namespace tavlimo::test
