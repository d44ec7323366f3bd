#pragma once

#include "app/core/services/account/zk/clipboard_account_keys.h"
#include "app/core/utils/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tavlimo::clipboard {
class ClipboardCryptoService;
class SigningKeyPair;
} // namespace tavlimo::clipboard

namespace tavlimo::test {

// The clipboard keys of a test account, fixed by `seed`: every device built with the same
// arguments holds the same keys, as devices of one account derive them alike.
ClipboardAccountKeys testAccountKeys(const QString& accountId = QStringLiteral("acct_1"),
                                     const QString& userKeyId = QStringLiteral("uk_1"), char seed = 1,
                                     const QString& origin = QStringLiteral("https://clipboard.example"));

// A content key as the registry holds it.
struct TestContentKey {
    QString keyId;
    qint64 generation = 1;
    qint64 epoch = 1;
    QByteArray key;
};

// The 18 public members of an event from `deviceId`, as the sync engine drafts them.
Json clipboardEventDraft(const QString& accountId, const QString& origin, const QString& deviceId,
                         const TestContentKey& key, const QString& kind, qint64 originSeq, qint64 createdAt);

// An image event with its chunks sealed the way the sync engine uploads them.
struct SealedTestImage {
    Json event;
    Json manifest;
    QList<QByteArray> chunks; // the decoded ciphertext of each chunk, in order
};
SealedTestImage sealTestImage(const clipboard::ClipboardCryptoService& crypto, Json draft, const QByteArray& image,
                              const TestContentKey& key, const clipboard::SigningKeyPair& signer);

} // namespace tavlimo::test
