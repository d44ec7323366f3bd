// What the sign-in page and the send-code button say when no request can leave this device
// because no usable account service is set up, and that a service that is set up but does not
// answer is still a network failure.
#include "app/core/config/account_service_config.h"
#include "app/features/account/account_login_state.h"
#include "app/features/account/account_register_state.h"
#include "app/features/common/screen_services.h"
#include "tests/support/account_session_rig.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/wait_until.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

const QString kNotConfigured = QStringLiteral(
    "No account service is set up for this copy of Tavlimo. Set the environment variable "
    "TAVLIMO_ACCOUNT_SERVICE_ORIGIN or the preference account_service_origin to the service's https:// address");
const QString kNetwork = QStringLiteral("Network error. Check your connection and try again");

// A loopback port that nothing listens on once this returns.
int closedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TEST(AccountServiceReach, TheFormsSayWhenNoServiceIsSetUpAndKeepTheNetworkErrorForAServiceThatIsAway)
{
    test::ScopedEnvironment environment;
    environment.set(AccountServiceConfig::kOriginEnvironmentVariable.toLatin1().constData(), std::nullopt);
    struct Case {
        const char* name;
        std::optional<QString> origin;
        QString text;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, kNotConfigured},
        {"plain http to another machine", QStringLiteral("http://accounts.example"), kNotConfigured},
        {"a service that does not answer", QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()), kNetwork},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPreferenceStore preferences;
        if (c.origin)
            preferences.setString(AccountServiceConfig::kOriginKey, *c.origin);
        // Read as the program reads it at start-up.
        test::AccountSessionRig rig({}, AccountServiceConfig::load(preferences));
        ScreenServices::Parts parts;
        parts.clock = &rig.clock;
        parts.account = &rig.session();
        ScreenServices services(parts);

        AccountLoginState login;
        login.setServices(&services);
        login.setEmail(QStringLiteral("anna@example.com"));
        login.setPassword(QStringLiteral("correct horse battery"));
        login.submit();
        ASSERT_TRUE(test::waitUntil([&] { return !login.busy(); }));
        EXPECT_EQ(login.errorText(), c.text);

        AccountRegisterState registration;
        registration.setServices(&services);
        registration.setEmail(QStringLiteral("anna@example.com"));
        registration.sendCode();
        ASSERT_TRUE(test::waitUntil([&] { return !registration.sending(); }));
        EXPECT_EQ(registration.errorText(), c.text);
        EXPECT_FALSE(registration.codeSent());
        for (const auto route : {test::FakeAccountService::Route::prelogin, test::FakeAccountService::Route::sendCode})
            EXPECT_EQ(rig.service.requestCount(route), 0) << "nothing reaches a service the session does not name";
    }
}

} // namespace
} // namespace tavlimo
