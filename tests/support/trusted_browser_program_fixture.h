#pragma once

// The real program on the test's X server with a browser identity it already trusts: what the
// end-to-end tests of the window start from. Skips where there is no X server, no browser or
// no local address for the program's server.

#include "tests/support/app_run.h"
#include "tests/support/browser_identity.h"
#include "tests/support/program_window.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tavlimo::test {

class TrustedBrowserProgramFixture : public ::testing::Test {
protected:
    void SetUp() override;

    // The program's window grabbed to <name>.png; a null image while it is not there.
    QImage grab(const QString& name);
    QString pageAddress() const;
    ProgramWindow window() const { return ProgramWindow(app_->processId()); }

    QTemporaryDir home_;
    BrowserIdentity browser_;
    std::unique_ptr<AppRun> app_;
    int port_ = 0;
};

} // namespace tavlimo::test
