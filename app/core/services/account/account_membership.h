#pragma once

#include "app/core/utils/secret_bytes.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace tavlimo {

class ClipboardAccountKeys;

// What only the account's own devices hold: two keys derived from the account's wrap key, which a
// device has only after it unwrapped the account's user key with the password. The proof key
// authenticates the attestation transcripts that two devices of the account exchange; the hint
// key keys the hint of the DNS-SD announcement. Neither follows from the account id, the tokens
// or anything the account service or the clipboard relay sees. Copies share the buffers, which
// are wiped when the last copy goes.
class AccountMembership {
public:
    // Each key is HKDF-SHA256 of the wrap key with the keys' context info for its purpose.
    static AccountMembership derive(const ClipboardAccountKeys& keys);

    // HMAC-SHA256 of the transcript under the proof key.
    QByteArray prove(const QByteArray& transcript) const;
    // Whether `proof` is this account's proof of the transcript, compared in constant time.
    bool verifies(const QByteArray& transcript, const QByteArray& proof) const;

    QString hintAt(qint64 nowMs) const;
    bool matchesHint(const QString& hint, std::optional<qint64> epoch, qint64 nowMs) const;

private:
    AccountMembership(SecretBytes proofKey, SecretBytes hintKey);

    std::shared_ptr<const SecretBytes> proofKey_;
    std::shared_ptr<const SecretBytes> hintKey_;
};

} // namespace tavlimo
