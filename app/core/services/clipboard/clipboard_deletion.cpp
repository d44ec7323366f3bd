/*
 * Checks the form of a signed deletion command from the outside in: the signed wrapper, then the
 * payload's fields, domain and account, its ids and last its target list. The first failed check
 * raises. The signature is only measured here, as 64 bytes; openDeletion in the registry calls
 * this first and then verifies it under the sender's key.
 */
#include "app/core/services/clipboard/clipboard_deletion.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/services/clipboard/clipboard_protocol.h"

namespace tavlimo::clipboard {

using namespace protocol;

namespace {

constexpr std::size_t kMaxTargets = 100;

} // namespace

Json validateDeletion(const Json& signedDeletion, const QString& accountId, const QString& origin)
{
    fields(signedDeletion, "payload,signature");
    bin(signedDeletion.at("signature"), 64);
    const Json& payload = object(signedDeletion.at("payload"));
    fields(payload, "domain,account_id,origin,control_id,control_seq,device_id,event_ids");
    check(equalsText(payload.at("domain"), labels::kClipboardDeletion), "deletion domain");
    check(equalsText(payload.at("account_id"), accountId.toStdString())
              && equalsText(payload.at("origin"), origin.toStdString()),
          "deletion account context");
    identifier(payload.at("control_id"));
    dec(payload.at("control_seq"), true);
    identifier(payload.at("device_id"));
    const Json& targets = payload.at("event_ids");
    check(targets.is_array(), "deletion targets");
    check(!targets.empty() && targets.size() <= kMaxTargets, "deletion target count");
    // Strict less-than against the previous id proves order and uniqueness in one pass: a, b, b
    // fails at i = 2.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        identifier(targets[i]);
        // Identifiers are ASCII, where byte order is UTF-16 order.
        if (i > 0)
            check(targets[i - 1].get_ref<const std::string&>() < targets[i].get_ref<const std::string&>(),
                  "deletion targets sorted/unique");
    }
    return payload;
}

} // namespace tavlimo::clipboard
