/*
 * Derives two keys from the account's wrap key and uses one for proofs over transcripts, the other
 * for hints. New keys come from derive, as the constructor is private; afterwards prove and
 * verifies work with the proof key, while hintAt and matchesHint hand the hint key to AccountHint.
 * No method changes a key once it is derived.
 */
#include "app/core/services/account/account_membership.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/services/account/account_hint.h"
#include "app/core/services/account/zk/clipboard_account_keys.h"
#include "app/core/services/account/zk/orvanta_kdf.h"
#include "app/core/utils/constant_time.h"

#include <sodium.h>

namespace tavlimo {

AccountMembership::AccountMembership(SecretBytes proofKey, SecretBytes hintKey)
    : proofKey_(std::make_shared<const SecretBytes>(std::move(proofKey)))
    , hintKey_(std::make_shared<const SecretBytes>(std::move(hintKey)))
{
}

AccountMembership AccountMembership::derive(const ClipboardAccountKeys& keys)
{
    const ClipboardAccountContext& context = keys.context();
    // The label is the only input that differs between the two calls, so it is what keeps the keys
    // apart. Devices must use the same labels, or their proofs and hints no longer match.
    return AccountMembership(zkHkdf(keys.kwrap().view(), context.info(labels::kAccountMembershipProof)),
                             zkHkdf(keys.kwrap().view(), context.info(labels::kAccountMembershipHint)));
}

QByteArray AccountMembership::prove(const QByteArray& transcript) const
{
    // Left uninitialised because the final call below writes all 32 bytes.
    QByteArray mac(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, proofKey_->data(), proofKey_->size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(transcript.constData()),
                                  static_cast<unsigned long long>(transcript.size()));
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(mac.data()));
    sodium_memzero(&state, sizeof state);
    return mac;
}

bool AccountMembership::verifies(const QByteArray& transcript, const QByteArray& proof) const
{
    // An HMAC has no public half: checking means computing the proof again, so whoever can verify
    // can also prove.
    return constant_time::equals(prove(transcript), proof);
}

QString AccountMembership::hintAt(qint64 nowMs) const
{
    return AccountHint::current(hintKey_->view(), nowMs);
}

bool AccountMembership::matchesHint(const QString& hint, std::optional<qint64> epoch, qint64 nowMs) const
{
    return AccountHint::matches(hintKey_->view(), hint, epoch, nowMs);
}

} // namespace tavlimo
