// The clipboard identity in the session's real keyring (Secret Service), as production keeps it.
#include "app/core/platform/secure_store.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_identity_service.h"
#include "app/core/utils/uuid.h"

#include "tests/support/wait_for_failure.h"

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::clipboard;

TEST(ClipboardIdentityKeyring, CreatesLoadsAndRetiresTheRecordInTheKeyring)
{
    // Without the variable the test is skipped, so an ordinary run never touches a developer's own
    // keyring.
    if (qEnvironmentVariable("TAVLIMO_TEST_ENV") != QLatin1String("1"))
        GTEST_SKIP() << "needs the unlocked keyring of the isolated test environment (scripts/test-env)";
    const auto crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    // Declared before the storage built on it, so it is destroyed after it.
    const std::unique_ptr<SecureStore> keychain = PlatformClipboardSecretStorage::platformKeychain();
    PlatformClipboardSecretStorage storage(*keychain);
    // A new scope for each run keeps the record apart from real identities and from leftovers of
    // earlier runs.
    const QString scope = uuid::v4Compact();
    ClipboardIdentityService service(*crypto, ScopedSecrets(storage, scope));

    const auto created = QCoro::waitFor(service.create());
    const auto loaded = QCoro::waitFor(service.load());
    EXPECT_EQ(loaded->deviceId(), created->deviceId());
    EXPECT_EQ(loaded->signingPublicKey(), created->signingPublicKey());
    // A second create must fail and not overwrite the keys.
    EXPECT_TRUE(test::waitForThrow<ClipboardIdentityUnavailable>(service.create()));

    // Also cleans up the keyring. The checks above are non-fatal, so a failed comparison still
    // reaches this step.
    QCoro::waitFor(service.retire());
    EXPECT_TRUE(test::waitForThrow<ClipboardIdentityUnavailable>(service.load()));
}
