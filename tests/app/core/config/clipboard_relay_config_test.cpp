/*
 * Checks which stored values ClipboardRelayConfig accepts as API base and when it logs a warning
 * about one. Each table row runs with its own preference store and log capture, so no row sees
 * another's value or message.
 */
#include "app/core/config/clipboard_relay_config.h"
#include "app/core/platform/preference_store.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

using namespace tavlimo;

TEST(ClipboardRelayConfig, TheApiBaseIsTakenOnlyWhenTheTransportCouldUseIt)
{
    struct Case {
        QVariant stored;
        std::optional<QString> expected;
    };
    // An accepted base is compared as text after surrounding white space is gone: the row with two
    // leading spaces and a newline expects the bare URL with port 8443. Plain HTTP passes only in
    // the two loopback rows.
    const Case cases[] = {
        {{}, std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("https://relay.example.org"), QStringLiteral("https://relay.example.org")},
        {QStringLiteral("  https://relay.example.org:8443\n"), QStringLiteral("https://relay.example.org:8443")},
        {QStringLiteral("http://127.0.0.1:5299"), QStringLiteral("http://127.0.0.1:5299")},
        {QStringLiteral("http://localhost:5299"), QStringLiteral("http://localhost:5299")},
        // What the transport refuses: a path (even "/"), plain HTTP across the network, user
        // information, a query, another scheme, no host.
        {QStringLiteral("https://relay.example.org/"), std::nullopt},
        {QStringLiteral("https://relay.example.org/v2"), std::nullopt},
        {QStringLiteral("http://192.168.1.20:5299"), std::nullopt},
        {QStringLiteral("https://user@relay.example.org"), std::nullopt},
        {QStringLiteral("https://relay.example.org?x=1"), std::nullopt},
        {QStringLiteral("wss://relay.example.org"), std::nullopt},
        {QStringLiteral("relay.example.org"), std::nullopt},
    };
    for (const Case& c : cases) {
        test::LogCapture logs;
        MemoryPreferenceStore preferences;
        // The row with an invalid QVariant leaves the key unset, which stands for a base that was
        // never configured.
        if (c.stored.isValid())
            preferences.setValue(ClipboardRelayConfig::kApiBaseKey, c.stored);
        const std::optional<QUrl> base = ClipboardRelayConfig::apiBase(preferences);
        // Stops the test on a mismatch, so that the expected value is there whenever it is
        // dereferenced below.
        ASSERT_EQ(base.has_value(), c.expected.has_value()) << c.stored.toString().toStdString();
        if (base)
            EXPECT_EQ(base->toString(), *c.expected);
        // A warning is due only for a refused value that has text in it; an unset or blank one is
        // passed over silently. The message quotes the stored text untrimmed.
        const bool refused = c.stored.isValid() && !c.stored.toString().trimmed().isEmpty() && !c.expected;
        EXPECT_EQ(logs.contains(LogLevel::Warning, QStringLiteral("Ignoring unusable clipboard relay API base: ")
                                                       + c.stored.toString()),
                  refused)
            << c.stored.toString().toStdString();
    }
}
