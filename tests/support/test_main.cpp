// One main for every test program: a Qt application (offscreen unless the environment says
// otherwise) and a private, throw-away home so that no test reads or writes the user's files.
#include "runtime/application.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool listingOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

std::string makePrivateHome()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavlimo-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return {};
    for (const char* sub : {"/config", "/data", "/cache", "/state", "/runtime"})
        QDir().mkpath(QString::fromStdString(pattern + sub));
    QFile::setPermissions(QString::fromStdString(pattern + "/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (pattern + "/state").c_str(), 1);
    if (!std::getenv("XDG_RUNTIME_DIR"))
        setenv("XDG_RUNTIME_DIR", (pattern + "/runtime").c_str(), 1);
    return pattern;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (listingOnly(argc, argv))
        return RUN_ALL_TESTS();

    const std::string home = makePrivateHome();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Programs that need a real X server (tray, window manager) take it when there is one.
    const char* display = std::getenv("DISPLAY");
    if (std::getenv("TAVLIMO_PREFER_XCB") && display && *display)
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The software renderer draws the same on every machine, so screenshots compare.
    if (std::strcmp(std::getenv("QT_QPA_PLATFORM"), "offscreen") == 0 && !std::getenv("QT_QUICK_BACKEND"))
        setenv("QT_QUICK_BACKEND", "software", 1);
    int result = 0;
    {
        // The program's own application class, so that tests see exceptions leave slots as it does.
        tavlimo::runtime::Application app(argc, argv);
        // Named as the program names itself, so that its folders are where the program's are.
        app.setApplicationName(QStringLiteral("Tavlimo"));
        result = RUN_ALL_TESTS();
    }
    if (!home.empty() && !std::getenv("TAVLIMO_KEEP_TEST_HOME"))
        QDir(QString::fromStdString(home)).removeRecursively();
    return result;
}
