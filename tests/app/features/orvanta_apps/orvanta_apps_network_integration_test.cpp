// The maker app directory and its icon cache against a local HTTPS service on 127.0.0.1 whose
// certificate a test authority signed: the client trusts that authority and verifies as always.
#include "app/features/orvanta_apps/orvanta_app_icons.h"
#include "app/features/orvanta_apps/orvanta_apps_directory.h"

#include "app/core/platform/preference_store.h"
#include "tests/support/local_https_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_certificate_authority.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <chrono>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpsServer;
using test::RecordedRequest;

// Runs the directory's refresh and the icon cache over real TLS connections to a local server,
// while time-outs and the age of the cache follow a virtual clock. The fixture's directory() and
// icons() build clients over shared preferences and one temporary folder, so a second client sees
// what the first stored but none of its memory. A test sets answer_, runs a task with finish(),
// and then checks the result, the stored data and the requests the server recorded. Tests that
// must act during a request start the task themselves and wait for the request to arrive first.
const QByteArray kDocument =
    R"({"apps":[{"id":"remote","name":"Remote","website":"https://orvanta.app/r","sort":5},)"
    R"({"id":"tavlimo","name":"Tavlimo","website":"https://orvanta.app/t","sort":1}]})";

QStringList idsOf(const QList<OrvantaApp>& apps)
{
    QStringList ids;
    for (const OrvantaApp& app : apps)
        ids << app.id;
    return ids;
}

// Runs a task to its end while the event loop carries the sockets; the virtual clock stays put
// unless the test moves it.
template <typename T> T finish(QCoro::Task<T> task)
{
    // The outer coroutine awaits the task and leaves its result in the optional, which the wait
    // below polls while it runs the event loop. If the wait times out, the test is marked as
    // failed and a default value is returned, so the caller does not read an empty optional.
    std::optional<T> result;
    auto run = [](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<> { out = co_await std::move(inner); };
    QCoro::Task<> running = run(std::move(task), result);
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    return result.value_or(T{});
}

// A task without a result needs its own overload, since there is no optional of void. A flag marks
// the end instead.
void finish(QCoro::Task<> task)
{
    bool done = false;
    auto run = [](QCoro::Task<> inner, bool& out) -> QCoro::Task<> {
        co_await std::move(inner);
        out = true;
    };
    QCoro::Task<> running = run(std::move(task), done);
    EXPECT_TRUE(test::waitUntil([&] { return done; }));
}

class OrvantaAppsNetworkTest : public ::testing::Test {
protected:
    OrvantaAppsDirectory directory()
    {
        // The client configuration carries the test authority, so the server's certificate
        // verifies without turning any check off.
        return OrvantaAppsDirectory(preferences_, clock_, {server_.origin(), authority_.clientConfiguration()});
    }
    OrvantaAppIcons icons(QSslConfiguration tls)
    {
        return OrvantaAppIcons(preferences_, clock_, {support_.path(), QStringLiteral("127.0.0.1"), std::move(tls)});
    }
    OrvantaAppIcons icons() { return icons(authority_.clientConfiguration()); }
    QString iconAddress(const QString& path) const { return server_.origin() + path; }
    int requestsFor(const QString& path) const
    {
        int count = 0;
        for (const RecordedRequest& request : server_.requests())
            count += request.path == path;
        return count;
    }

    // The order of these members counts: the server is built from the authority, and its handler
    // reads answer_, so both must be constructed before it and outlive it.
    test::TestCertificateAuthority authority_;
    // The handler reads this anew for each request, so a test can change the answer between two
    // requests. An empty optional means that the request is taken and never answered.
    std::optional<LocalHttpsServer::Reply> answer_ = LocalHttpsServer::Reply{200, kDocument};
    LocalHttpsServer server_{authority_, [this](const RecordedRequest&) { return answer_; }};
    MemoryPreferenceStore preferences_;
    test::VirtualClock clock_;
    QTemporaryDir support_;
};

TEST_F(OrvantaAppsNetworkTest, ARefreshStoresTheDocumentAndAsksAgainOnlyADayAfterASuccess)
{
    OrvantaAppsDirectory first = directory();
    finish(first.refreshInBackground());
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].path, QStringLiteral("/apps/directory.json"));
    EXPECT_EQ(preferences_.getString(OrvantaAppsDirectory::kCacheKey), QString::fromUtf8(kDocument));
    // The time of the copy is kept in milliseconds of the injected clock, and the next refresh
    // measures its age from it.
    EXPECT_EQ(preferences_.getInt(OrvantaAppsDirectory::kCachedAtKey), clock_.nowMs());
    // The order is that of the sort values, 1 before 5. Moving the app's own entry to the end is
    // left to displayable() and is not part of a load.
    EXPECT_EQ(idsOf(finish(first.load())), (QStringList{QStringLiteral("tavlimo"), QStringLiteral("remote")}));

    // 23 hours 59 minutes later nothing is sent; at 24 hours the service is asked again.
    clock_.advance(23h + 59min);
    // A new directory has nothing in memory, so only the stored time can hold the request back.
    // One more minute brings the age to exactly 24 hours, which is already enough to ask again.
    OrvantaAppsDirectory later = directory();
    finish(later.refreshInBackground());
    EXPECT_EQ(server_.requests().size(), 1u);
    clock_.advance(1min);
    finish(later.refreshInBackground());
    EXPECT_EQ(server_.requests().size(), 2u);

    // A later process starts from the cached copy.
    OrvantaAppsDirectory restarted = directory();
    EXPECT_EQ(idsOf(finish(restarted.load())).value(1), QStringLiteral("remote"));
}

TEST_F(OrvantaAppsNetworkTest, AnswersThatAreNoUsableDocumentChangeNothingAndAreTriedAgain)
{
    struct Case {
        const char* name;
        std::optional<LocalHttpsServer::Reply> reply;
    };
    // The last row pads a good document with spaces, which JSON allows, to 1,048,577 bytes, so
    // nothing but its length can make it fail. The server error also carries a good document, so
    // there the status alone decides.
    const Case cases[] = {
        {"a server error", LocalHttpsServer::Reply{503, kDocument}},
        {"an empty list", LocalHttpsServer::Reply{200, "{\"apps\":[]}"}},
        {"an entry without a name", LocalHttpsServer::Reply{200, R"([{"id":"x"}])"}},
        {"invalid UTF-8", LocalHttpsServer::Reply{200, "[{\"id\":\"x\",\"name\":\"\xff\xfe\"}]"}},
        {"one byte over 1 MiB", LocalHttpsServer::Reply{200, kDocument + QByteArray(1024 * 1024 + 1 - kDocument.size(), ' ')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer_ = c.reply;
        const size_t before = server_.requests().size();
        // The clock does not move between the rows, yet each one sends a request: a failed refresh
        // stores no time, so nothing delays the next try.
        OrvantaAppsDirectory fresh = directory();
        finish(fresh.refreshInBackground());
        EXPECT_EQ(server_.requests().size(), before + 1);
        EXPECT_FALSE(preferences_.contains(OrvantaAppsDirectory::kCacheKey));
        EXPECT_FALSE(preferences_.contains(OrvantaAppsDirectory::kCachedAtKey));
        EXPECT_EQ(idsOf(finish(fresh.load())), idsOf(OrvantaApp::builtInList()));
    }

    // Exactly 1 MiB is still a document.
    answer_ = LocalHttpsServer::Reply{200, kDocument + QByteArray(1024 * 1024 - kDocument.size(), ' ')};
    // The answer is now one space shorter than the refused one, which puts the limit at 1 MiB
    // inclusive.
    OrvantaAppsDirectory full = directory();
    finish(full.refreshInBackground());
    EXPECT_TRUE(preferences_.contains(OrvantaAppsDirectory::kCacheKey));
}

TEST_F(OrvantaAppsNetworkTest, AServiceThatNeverAnswersIsLeftAfterItsTimeOut)
{
    answer_ = std::nullopt;
    test::LogCapture logs;
    // The message expected below is logged at the Fine level, so the hub has to let every level
    // through.
    LogHub::instance().setLevel(LogLevel::All);
    OrvantaAppsDirectory stalled = directory();
    bool done = false;
    auto run = [](OrvantaAppsDirectory& target, bool& out) -> QCoro::Task<> {
        co_await target.refreshInBackground();
        out = true;
    };
    // finish() would block here until the end, but the clock has to be moved while the request is
    // open. The task is therefore started by hand and kept in a variable.
    QCoro::Task<> running = run(stalled, done);
    // The clock may move only after the request has reached the server. Moved earlier, the time
    // could pass before the request's time-out is running.
    ASSERT_TRUE(test::waitUntil([&] { return server_.requests().size() == 1; }));
    // After 7 seconds the refresh still waits, and the eighth ends it.
    clock_.advance(7s);
    EXPECT_FALSE(done);
    clock_.advance(1s);
    EXPECT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_TRUE(logs.contains(LogLevel::Fine, QStringLiteral("刷新远程应用清单失败（忽略，用内置清单）: ")));
    EXPECT_FALSE(preferences_.contains(OrvantaAppsDirectory::kCachedAtKey));
}

TEST_F(OrvantaAppsNetworkTest, AnIconIsStoredWithItsTagAndThenRevalidatedWithoutABody)
{
    // 524,288 bytes is 512 KiB, the largest icon that is accepted. The next test sends one byte
    // more.
    const QByteArray png = QByteArray(524'288, 'p');
    answer_ = LocalHttpsServer::Reply{200, png, {{"ETag", "\"v1\""}, {"Content-Type", "image/png"}}};
    const QString address = iconAddress(QStringLiteral("/icons/remote.png"));
    const QString name = OrvantaAppIcons::fileNameFor(address);
    // The name has 36 characters, of which ".png" takes four and leaves 32 for the part made from
    // the address.
    EXPECT_EQ(name.size(), 36);
    EXPECT_TRUE(name.endsWith(QLatin1String(".png")));

    OrvantaAppIcons first = icons();
    const std::optional<QString> file = finish(first.ensureCached(address));
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, support_.path() + QStringLiteral("/app_icons/") + name);
    QFile stored(*file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), png);
    // The tag is stored with its quotes, exactly as received, under a key that ends in the icon's
    // file name. It can then be sent back unchanged.
    EXPECT_EQ(preferences_.getString(OrvantaAppIcons::kTagKeyPrefix + name), QStringLiteral("\"v1\""));
    EXPECT_EQ(first.cachedFile(address), file);
    // Known in this process: no second request.
    EXPECT_EQ(finish(first.ensureCached(address)), file);
    EXPECT_EQ(server_.requests().size(), 1u);

    // The next process asks with the tag; "not modified" keeps the file as it is.
    const QDateTime written = QFileInfo(*file).lastModified();
    answer_ = LocalHttpsServer::Reply{304, {}};
    OrvantaAppIcons next = icons();
    // The file is on disk already, but a new client does not report it until ensureCached() has
    // asked the server about it.
    EXPECT_FALSE(next.cachedFile(address));
    EXPECT_EQ(finish(next.ensureCached(address)), file);
    ASSERT_EQ(server_.requests().size(), 2u);
    // The recorded header names are in lower case, so the lookup uses that form.
    EXPECT_EQ(server_.requests()[1].headers.value("if-none-match"), QByteArray("\"v1\""));
    EXPECT_EQ(QFileInfo(*file).lastModified(), written);
    EXPECT_EQ(QFileInfo(*file).size(), png.size());
}

TEST_F(OrvantaAppsNetworkTest, AnIconOneByteOverTheBoundIsNeverWritten)
{
    answer_ = LocalHttpsServer::Reply{200, QByteArray(524'289, 'p')};
    test::LogCapture logs;
    const QString address = iconAddress(QStringLiteral("/icons/big.png"));
    OrvantaAppIcons cache = icons();
    EXPECT_FALSE(finish(cache.ensureCached(address)));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("图标过大（")));
    EXPECT_FALSE(QFileInfo::exists(support_.path() + QStringLiteral("/app_icons/") + OrvantaAppIcons::fileNameFor(address)));

    // An empty body is no icon either.
    answer_ = LocalHttpsServer::Reply{200, {}};
    // This uses another address than the one above, so the outcome cannot come from the earlier
    // refusal.
    EXPECT_FALSE(finish(cache.ensureCached(iconAddress(QStringLiteral("/icons/empty.png")))));
}

TEST_F(OrvantaAppsNetworkTest, OnlyHttpsFromTheMakersHostsIsEverRequested)
{
    // The server would answer any request with a good icon, so a missing result can only come from
    // the client's own refusal.
    answer_ = LocalHttpsServer::Reply{200, QByteArray("icon")};
    const QString port = QString::number(server_.port());
    // The first address has the right host but not https, the second has https but another name
    // for the same machine, and the third is no address at all.
    const QString refused[] = {
        QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/icon.png"),
        QStringLiteral("https://localhost:") + port + QStringLiteral("/icon.png"),
        QStringLiteral("not an address"),
    };
    OrvantaAppIcons cache = icons();
    for (const QString& address : refused) {
        test::LogCapture logs;
        EXPECT_FALSE(finish(cache.ensureCached(address))) << address.toStdString();
        EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("拒绝下载不受信任的图标地址: ") + address));
    }
    EXPECT_TRUE(server_.requests().empty());

    struct Host {
        const char* host;
        bool trusted;
    };
    // A host matches when it is the given domain or ends in a dot and that domain, whatever the
    // case of its letters. So cdn.orvanta.app passes, while evilorvanta.app, which ends in the
    // same letters without the dot, does not.
    const Host hosts[] = {
        {"orvanta.app", true},       {"cdn.orvanta.app", true},   {"a.b.orvanta.app", true},
        {"ORVANTA.app", true},       {"evilorvanta.app", false},  {"orvanta.app.evil.com", false},
        {"orvanta.ap", false},       {"", false},
    };
    for (const Host& h : hosts)
        EXPECT_EQ(OrvantaAppIcons::isTrustedHost(QString::fromLatin1(h.host), QStringLiteral("orvanta.app")), h.trusted)
            << h.host;
}

TEST_F(OrvantaAppsNetworkTest, ARedirectIsFollowedOnlyWhileItStaysOnTheMakersHosts)
{
    const QString port = QString::number(server_.port());
    // The handler now answers by path. /away redirects to another host name, /plain to http, and
    // /moved to a relative path, which resolves to the same host over https.
    server_.setHandler([&](const RecordedRequest& request) -> std::optional<LocalHttpsServer::Reply> {
        if (request.path == QLatin1String("/away"))
            return LocalHttpsServer::Reply{302, {}, {{"Location", ("https://localhost:" + port + "/icon.png").toUtf8()}}};
        if (request.path == QLatin1String("/plain"))
            return LocalHttpsServer::Reply{302, {}, {{"Location", ("http://127.0.0.1:" + port + "/icon.png").toUtf8()}}};
        if (request.path == QLatin1String("/moved"))
            return LocalHttpsServer::Reply{302, {}, {{"Location", "/icon.png"}}};
        return LocalHttpsServer::Reply{200, QByteArray("icon")};
    });
    OrvantaAppIcons cache = icons();
    EXPECT_FALSE(finish(cache.ensureCached(iconAddress(QStringLiteral("/away")))));
    EXPECT_FALSE(finish(cache.ensureCached(iconAddress(QStringLiteral("/plain")))));
    // Both refused redirects name /icon.png as their target, so a count of zero shows that neither
    // was followed to this server.
    EXPECT_EQ(requestsFor(QStringLiteral("/icon.png")), 0);
    EXPECT_TRUE(finish(cache.ensureCached(iconAddress(QStringLiteral("/moved")))));
    // The final address was requested once, and that request belongs to /moved.
    EXPECT_EQ(requestsFor(QStringLiteral("/icon.png")), 1);
}

TEST_F(OrvantaAppsNetworkTest, ServersTheClientCannotVerifyAreRefused)
{
    answer_ = LocalHttpsServer::Reply{200, QByteArray("icon")};
    // The default configuration does not know the test authority, so the certificate check has to
    // fail on the client's side.
    OrvantaAppIcons untrusting = icons(QSslConfiguration::defaultConfiguration());
    EXPECT_FALSE(finish(untrusting.ensureCached(iconAddress(QStringLiteral("/icon.png")))));
    // The server learns of the broken handshake in its own time, so the test waits for it. The
    // check that no request arrived comes afterwards.
    EXPECT_TRUE(test::waitUntil([&] { return server_.failedHandshakes() > 0; }));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(OrvantaAppsNetworkTest, CallersOfOneAddressShareOneDownload)
{
    // Without an answer the first download stays open, which gives the second caller a download to
    // join.
    answer_ = std::nullopt;
    const QString address = iconAddress(QStringLiteral("/shared.png"));
    OrvantaAppIcons cache = icons();
    std::optional<QString> first;
    std::optional<QString> second;
    int done = 0;
    // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps its
    // parameters in its own frame, while captures belong to the lambda object. The address is
    // passed by value for the same reason.
    auto ask = [](OrvantaAppIcons& target, QString where, std::optional<QString>& out, int& count) -> QCoro::Task<> {
        out = co_await target.ensureCached(std::move(where));
        ++count;
    };
    QCoro::Task<> a = ask(cache, address, first, done);
    QCoro::Task<> b = ask(cache, address, second, done);
    ASSERT_TRUE(test::waitUntil([&] { return server_.requests().size() == 1; }));
    // The stalled download ends at its time-out for both callers, with one request sent.
    clock_.advance(12s);
    // Each caller raises the counter when its own call returns, so 2 means that both were released
    // by the one time-out.
    ASSERT_TRUE(test::waitUntil([&] { return done == 2; }));
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(server_.requests().size(), 1u);

    answer_ = LocalHttpsServer::Reply{200, QByteArray("icon")};
    // The failure is not remembered: the same address on the same cache is fetched again, and the
    // two new callers share that download too. That makes two requests in all for four calls.
    QCoro::Task<> c = ask(cache, address, first, done);
    QCoro::Task<> d = ask(cache, address, second, done);
    ASSERT_TRUE(test::waitUntil([&] { return done == 4; }));
    EXPECT_TRUE(first && second && *first == *second);
    EXPECT_EQ(server_.requests().size(), 2u);
}

} // namespace
} // namespace tavlimo
