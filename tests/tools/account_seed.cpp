// Leaves a stored sign-in where the program restores it at start: the profile in the user's
// preferences, the refresh token and the account's key record (its JSON text) in the keyring of
// the session it runs in. Tests run it in a program's own session before the program starts.
//
//   tavlimo_account_seed ACCOUNT_ID EMAIL REFRESH_TOKEN KEY_RECORD
#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/account/account_models.h"
#include "app/core/services/account/token_store.h"
#include "app/core/services/account/zk/zk_key_store.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto record = args.size() == 5 ? tavlimo::ZkAccountRecord::tryParse(args[4].toUtf8()) : std::nullopt;
    if (!record) {
        std::fputs("usage: tavlimo_account_seed ACCOUNT_ID EMAIL REFRESH_TOKEN KEY_RECORD\n", stderr);
        return 2;
    }
    tavlimo::SettingsPreferenceStore preferences;
    tavlimo::KeychainSecureStore keychain;
    tavlimo::TokenStore store(keychain, preferences);
    tavlimo::ZkKeyStore keys(keychain, preferences);
    const bool profile = QCoro::waitFor(store.writeProfile(tavlimo::AccountProfile(args[1], args[2])));
    const bool token = QCoro::waitFor(store.writeRefreshToken(args[3]));
    const bool keyRecord = QCoro::waitFor(keys.writeRecord(*record));
    return profile && token && keyRecord ? 0 : 1;
}
