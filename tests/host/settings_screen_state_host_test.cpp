// The settings page's state against the real host's channel answers: the loads, the log-in item
// switch (which takes the host's word), the update row, the port dialog and the language popup.
#include "app/core/config/network_config.h"
#include "app/core/platform/preference_store.h"
#include "app/core/services/launch_at_startup_service.h"
#include "app/core/services/macos_updater.h"
#include "app/core/services/settings_service.h"
#include "app/core/platform/app_binding.h"
#include "app/core/utils/debug_print.h"
#include "app/features/common/screen_services.h"
#include "app/features/settings/settings_screen_state.h"
#include "app/l10n/app_localizations.h"
#include "runtime/standard_message_codec.h"
#include "tests/support/in_process_host.h"
#include "tests/support/virtual_clock.h"

#include <QSignalSpy>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavlimo {
namespace {

// Runs the settings page's state against an in-process host and checks the rows, alerts, locale
// requests and stored values that come out. The fixture builds the services over one in-memory
// preference store and the host's app messenger, and passes them to the state through one
// ScreenServices object. A fixture test usually arranges host or preference fields, mounts the
// state, and lets settle() carry the channel answers before it reads results. Alerts, locale
// requests and debug lines are gathered in lists as they arrive. This coroutine supplies the fixed
// device name that the first test expects.
QCoro::Task<QString> machineName() { co_return QStringLiteral("Anna's ThinkPad"); }

struct Alert {
    QString title;
    QString text;
    QString button;
};

// Members are constructed in declaration order, and several take references or pointers to earlier
// ones, so the order below must be kept. The state comes after the services it is given and is
// therefore destroyed before them.
class SettingsScreenStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink captures this fixture, so the previous one is kept and put back in TearDown;
        // otherwise later debug output would reach a destroyed object.
        previousSink_ = setDebugPrintSink([this](const QString& line) { printed_ << line; });
        // Only signals of state_ are recorded. Another state created inside a test needs
        // connections of its own before its alerts show up here.
        QObject::connect(&state_, &SettingsScreenState::alertRequested, &state_,
                         [this](const QString& title, const QString& text, const QString& button) {
                             alerts_.push_back({title, text, button});
                         });
        QObject::connect(&state_, &SettingsScreenState::localeRequested, &state_,
                         [this](const QString& language) { locales_ << language; });
    }
    void TearDown() override { setDebugPrintSink(previousSink_); }

    ScreenServices::Parts parts()
    {
        ScreenServices::Parts parts;
        parts.settings = &settings_;
        // The explicit return type matters: without it the lambda would deduce a plain
        // NetworkConfig and return a copy, and saves would miss network_.
        parts.networkConfig = [this]() -> NetworkConfig& { return network_; };
        parts.launchAtStartup = &launch_;
        parts.updater = &updater_;
        // Both fields are read when the lambda is called, not when services_ is built, so a test
        // can change package_ or versionFails_ later and the next call follows.
        parts.packageInfo = [this] {
            if (versionFails_)
                throw std::runtime_error("no package information");
            return package_;
        };
        // Deliberately unlike the en_US given to settings_: a switch to "fr" shows that this
        // source resolved the system language.
        parts.systemLocaleName = [] { return QStringLiteral("fr_CA"); };
        parts.lifecycle = &binding_;
        return parts;
    }
    // Every host call crosses the channel twice; a few turns of the loop carry them.
    static void settle() { test::drainEvents(12); }
    void mount()
    {
        // The services go in first because mounting starts the loads that use them.
        state_.setServices(&services_);
        state_.mount();
        settle();
    }
    void announce(runtime::AppLifecycleState lifecycle)
    {
        // Sent from the host's side of the channel, so the message reaches binding_ through the
        // app messenger like a real lifecycle change. Encoding must yield a value here, since the
        // result is dereferenced unchecked.
        host_.engine.hostMessenger()->send(QString::fromLatin1(runtime::lifecycleChannelName),
                                      *runtime::StandardMessageCodec::encode(runtime::lifecycleStateText(lifecycle)));
        settle();
    }

    test::InProcessHost host_;
    AppBinding binding_{host_.engine.appMessenger()};

    MemoryPreferenceStore preferences_;
    SettingsService settings_{preferences_, {[] { return QStringLiteral("en_US"); }, [] { return QStringLiteral("en-US"); }},
                              &machineName};
    NetworkConfig network_{preferences_};
    LaunchAtStartupService launch_{host_.engine.appMessenger(), preferences_};
    MacosUpdater updater_{host_.engine.appMessenger()};
    PackageInfo package_{QStringLiteral("1.4.0"), QStringLiteral("27")};
    bool versionFails_ = false;
    // parts() takes the addresses of the members above, so this has to stay below them.
    ScreenServices services_{parts()};

    SettingsScreenState state_;
    std::vector<Alert> alerts_;
    QStringList locales_;
    QStringList printed_;
    DebugPrintSink previousSink_;
};

TEST_F(SettingsScreenStateTest, EveryRowLoadsAfreshAndShowsLoadingUntilThen)
{
    // 5153 differs from the default initial port 5151, so the row can show it only by reading the
    // stored server port.
    preferences_.setInt(SettingsService::kServerPortKey, 5153);
    host_.loginItem.enabled = true;
    EXPECT_EQ(state_.deviceNameText(), QStringLiteral("Loading..."));
    EXPECT_EQ(state_.portText(), QStringLiteral("Loading..."));
    EXPECT_EQ(state_.versionText(), QStringLiteral("Loading..."));
    EXPECT_FALSE(state_.launchAtStartupKnown());

    mount();
    EXPECT_EQ(state_.deviceNameText(), QStringLiteral("Anna's ThinkPad"));
    EXPECT_EQ(state_.portText(), QStringLiteral("5153"));
    EXPECT_EQ(state_.versionText(), QStringLiteral("1.4.0 (27)"));
    EXPECT_TRUE(state_.launchAtStartupKnown());
    EXPECT_TRUE(state_.launchAtStartup());
    // "system" reads as the user's words for it, never as "SYSTEM".
    EXPECT_EQ(state_.selectedLanguage(), QStringLiteral("system"));
    EXPECT_EQ(state_.languageName(), QStringLiteral("System Default"));
    // No settle() follows: the language name is worked out from the texts currently set, without
    // another load.
    state_.setTexts(&AppLocalizations::lookup(u"de"));
    EXPECT_EQ(state_.languageName(), AppLocalizations::lookup(u"de").systemDefaultSetting());
}

TEST_F(SettingsScreenStateTest, TheVersionRowFollowsThePackage)
{
    // With no build number the parentheses go too: "1.4.0 (27)" becomes "1.4.0".
    package_.buildNumber.clear();
    mount();
    EXPECT_EQ(state_.versionText(), QStringLiteral("1.4.0"));

    // A fresh state over the same services, because state_ has already loaded its version. Here
    // the package lambda throws, and the page must turn that into a fallback text and a debug
    // line.
    SettingsScreenState broken;
    versionFails_ = true;
    broken.setServices(&services_);
    broken.mount();
    settle();
    EXPECT_EQ(broken.versionText(), QStringLiteral("Unknown"));
    EXPECT_TRUE(printed_.contains(QStringLiteral("获取应用版本信息失败: no package information"))) << printed_.join(
        QLatin1Char('\n')).toStdString();
}

TEST_F(SettingsScreenStateTest, WithoutLogInItemSupportTheRowStaysHidden)
{
    host_.loginItem.supported = false;
    mount();
    // This is also the value before loading, so an unsupported host and an unanswered query look
    // the same to the row.
    EXPECT_FALSE(state_.launchAtStartupKnown());
}

TEST_F(SettingsScreenStateTest, TheSwitchShowsTheChangeAtOnceAndThenTheHostsAnswer)
{
    mount();
    ASSERT_TRUE(state_.launchAtStartupKnown());
    EXPECT_FALSE(state_.launchAtStartup());

    state_.setLaunchAtStartup(true);
    // Read before the event loop turns, so the host cannot have answered yet and this is the
    // page's own provisional value.
    EXPECT_TRUE(state_.launchAtStartup());
    settle();
    EXPECT_TRUE(state_.launchAtStartup());
    EXPECT_TRUE(host_.loginItem.enabled);

    // The host refuses: the switch springs back to what the host reports.
    host_.loginItem.failUnregister = true;
    state_.setLaunchAtStartup(false);
    EXPECT_FALSE(state_.launchAtStartup());
    settle();
    EXPECT_TRUE(state_.launchAtStartup());

    // A registration the user must still approve leaves the item off.
    host_.loginItem.enabled = false;
    host_.loginItem.needsApproval = true;
    // The host's item was switched off directly, so the page still shows true at this point. The
    // false after settling must come from the host's answer to this request.
    state_.setLaunchAtStartup(true);
    settle();
    EXPECT_FALSE(state_.launchAtStartup());
}

TEST_F(SettingsScreenStateTest, ComingBackFollowsAChangeMadeInTheSystemSettings)
{
    mount();
    EXPECT_FALSE(state_.launchAtStartup());
    host_.loginItem.enabled = true;
    announce(runtime::AppLifecycleState::Inactive);
    // Going inactive does not query the host again, so the old value stands although the item is
    // already enabled.
    EXPECT_FALSE(state_.launchAtStartup());
    announce(runtime::AppLifecycleState::Resumed);
    EXPECT_TRUE(state_.launchAtStartup());

    // A page that is gone follows nothing.
    state_.unmount();
    host_.loginItem.enabled = false;
    announce(runtime::AppLifecycleState::Resumed);
    // The host now says off; the value kept from before unmounting shows that the resume was
    // ignored.
    EXPECT_TRUE(state_.launchAtStartup());
}

TEST_F(SettingsScreenStateTest, TheUpdateRowSaysWhereUpdatesComeFrom)
{
    mount();
    struct Case {
        Installation installation;
        bool unknown;
        QString text;
    };
    const Case cases[] = {
        {Installation::builtFromSource, false,
         QStringLiteral("This copy of Tavlimo was built from source and does not update itself. To update it, build "
                        "a newer version from the source.")},
        {Installation::distributionPackage, false, QStringLiteral("Tavlimo is updated by your system's package manager.")},
        // Without knowing how it was installed, only the check's failure is certain.
        {Installation::distributionPackage, true, QStringLiteral("Couldn't check for updates. Please try again later.")},
    };
    for (const Case& c : cases) {
        alerts_.clear();
        package_.installation = c.installation;
        // When set, the package lambda throws before the installation can be returned, so the
        // third case gets the general failure although package_ names a distribution package.
        versionFails_ = c.unknown;
        state_.checkForUpdate();
        settle();
        ASSERT_EQ(alerts_.size(), 1u);
        EXPECT_EQ(alerts_[0].text, c.text);
        EXPECT_EQ(alerts_[0].button, QStringLiteral("OK"));
    }
    // Package information is readable again and still names a distribution package, so only
    // canCheck changes the outcome below.
    versionFails_ = false;

    // An updater that can check takes over with its own windows: the page shows nothing.
    host_.updater.canCheck = true;
    state_.checkForUpdate();
    settle();
    // The one alert is left over from the last case, as the list was not cleared; a new alert
    // would make it two.
    EXPECT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(host_.updater.checks, 1);
}

TEST_F(SettingsScreenStateTest, ThePortDialogSavesOnlyPortsAndAttemptsInRange)
{
    struct Case {
        const char* port;
        const char* attempts;
        bool valid;
    };
    // Both limits are tried from each side: ports 0 and 65536 fail while 1 and 65535 pass, and
    // attempts 0 and 101 fail while 1 and 100 pass. "51a1" must be refused whole, not read as 51,
    // and " 8080 " passes once trimmed.
    const Case cases[] = {
        {"0", "10", false},     {"65536", "10", false}, {"", "10", false},     {"51a1", "10", false},
        {"abc", "10", false},   {"5151", "0", false},   {"5151", "101", false}, {"5151", "", false},
        {"1", "1", true},       {"65535", "100", true}, {" 8080 ", "3", true},
    };
    mount();
    EXPECT_EQ(state_.initialPortValue(), QStringLiteral("5151"));
    EXPECT_EQ(state_.maxPortAttemptsValue(), QStringLiteral("10"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " / " + c.attempts);
        alerts_.clear();
        // Taken afresh for each case, because accepted ones change the port.
        const int portBefore = network_.initialPort();
        EXPECT_EQ(state_.savePortSettings(QString::fromLatin1(c.port), QString::fromLatin1(c.attempts)), c.valid);
        settle();
        ASSERT_EQ(alerts_.size(), 1u);
        EXPECT_EQ(alerts_[0].button, QStringLiteral("Confirm"));
        if (c.valid) {
            EXPECT_EQ(alerts_[0].text, QStringLiteral("Settings saved. Please restart the app to take effect."));
            EXPECT_EQ(network_.initialPort(), QString::fromLatin1(c.port).trimmed().toInt());
            EXPECT_EQ(preferences_.getInt(NetworkConfig::kInitialPortKey), network_.initialPort());
            EXPECT_EQ(preferences_.getInt(NetworkConfig::kMaxPortAttemptsKey), QString::fromLatin1(c.attempts).toInt());
        } else {
            EXPECT_EQ(alerts_[0].title, QStringLiteral("Input Error"));
            EXPECT_EQ(alerts_[0].text, QStringLiteral("Please enter a valid port (1-65535) and attempts (1-100)"));
            EXPECT_EQ(network_.initialPort(), portBefore);
        }
    }
    // The row keeps the port the server last bound: the server reads the new values at its next start.
    EXPECT_EQ(state_.portText(), QStringLiteral("—"));
}

TEST_F(SettingsScreenStateTest, ChoosingALanguageStoresItAndSwitchesTheRootView)
{
    mount();
    state_.changeLanguage(QStringLiteral("ja"));
    settle();
    EXPECT_EQ(preferences_.getString(SettingsService::kLanguageCodeKey), QStringLiteral("ja"));
    EXPECT_EQ(locales_, QStringList{QStringLiteral("ja")});
    EXPECT_EQ(state_.languageName(), QStringLiteral("日本語"));
    EXPECT_TRUE(printed_.contains(QStringLiteral("Language changed to: ja")));

    // "system" follows the platform's locale name, cut to its language.
    state_.changeLanguage(QStringLiteral("system"));
    settle();
    EXPECT_EQ(preferences_.getString(SettingsService::kLanguageCodeKey), QStringLiteral("system"));
    // The stored choice stays "system" while the request carries the resolved language: "fr_CA"
    // becomes "fr". The earlier "ja" is still in the list, hence last().
    EXPECT_EQ(locales_.last(), QStringLiteral("fr"));
    EXPECT_TRUE(printed_.contains(QStringLiteral("Language changed to: system (fr)")));
}

TEST(SettingsLanguagePopup, ListsSystemThenTheEightLanguagesWithTheSelectionMarked)
{
    // Neither services nor mounting are needed: the options come from the state's initial
    // selection.
    SettingsScreenState state;
    const QVariantList options = state.languageOptions();
    QStringList codes;
    QStringList selected;
    for (const QVariant& option : options) {
        const QVariantMap entry = option.toMap();
        codes << entry.value(QStringLiteral("code")).toString();
        if (entry.value(QStringLiteral("selected")).toBool())
            selected << codes.last();
    }
    EXPECT_EQ(codes, (QStringList{QStringLiteral("system"), QStringLiteral("de"), QStringLiteral("en"),
                                  QStringLiteral("es"), QStringLiteral("fr"), QStringLiteral("ja"),
                                  QStringLiteral("ko"), QStringLiteral("pt"), QStringLiteral("zh")}));
    // Before the stored language is known the system entry is the selected one.
    EXPECT_EQ(selected, QStringList{QStringLiteral("system")});
    const QVariantMap english = options[2].toMap();
    // For English the native and English names would be the same, so the second one is left empty.
    EXPECT_EQ(english.value(QStringLiteral("englishName")).toString(), QString());
    EXPECT_EQ(english.value(QStringLiteral("badge")).toString(), QStringLiteral("EN"));
    const QVariantMap german = options[1].toMap();
    EXPECT_EQ(german.value(QStringLiteral("name")).toString(), QStringLiteral("Deutsch"));
    EXPECT_EQ(german.value(QStringLiteral("englishName")).toString(), QStringLiteral("German"));

    // A code outside the list falls back to its upper-case form for both names.
    EXPECT_EQ(SettingsScreenState::languageNames(QStringLiteral("it")).native, QStringLiteral("IT"));
    EXPECT_EQ(SettingsScreenState::languageNames(QStringLiteral("it")).english, QStringLiteral("IT"));
}

} // namespace
} // namespace tavlimo
