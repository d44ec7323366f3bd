#pragma once

#include "tests/support/scoped_environment.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tavlimo::test {

// A freedesktop desktop of the test's own for the real xdg-open and xdg-mime: no application
// is set up for anything, and the web browser that xdg-open falls back to fails to start. A test
// sets up handlers that record what they are handed, or takes the opener away altogether. The
// environment goes back as it was when this ends.
class DesktopHandlers {
public:
    DesktopHandlers();

    bool isValid() const { return root_.isValid(); }

    // An application named `name` set up as the default for `mimeType` ("x-scheme-handler/mailto",
    // "text/plain"); it records every argument it is handed and ends at once.
    void setUp(const QString& name, const QString& mimeType);
    // A web browser that xdg-open falls back to, which records what it is handed.
    void setUpBrowser(const QString& name);
    // What the application `name` was handed, one entry per start.
    QStringList received(const QString& name) const;
    // No xdg-open, no xdg-mime, no browser: nothing on the search path at all.
    void removeOpener();

private:
    QString recorder(const QString& name);
    void writeDefaults();

    QTemporaryDir root_;
    ScopedEnvironment environment_;
    QStringList defaults_;
};

} // namespace tavlimo::test
