/*
 * Reads a text frame into a message, trying a quick reader that leaves the ciphertext in the frame
 * before a general one that copies everything. The ciphertext can therefore sit in a held slice or
 * among the JSON members, and the accessors look at the slice first so that callers need not know
 * which. Turning the message back into JSON merges a held slice at its remembered position.
 */
#include "app/core/models/inbound_message.h"

#include "app/core/utils/json_plain_reader.h"

#include <string_view>

namespace tavlimo {

std::optional<InboundMessage> InboundMessage::read(const QByteArray& utf8)
{
    const std::string_view text(utf8.constData(), std::size_t(utf8.size()));
    std::optional<json::HeldString> held;
    if (auto plain = json::readPlainHolding(text, kCiphertext, held)) {
        InboundMessage message(std::move(*plain));
        if (held) {
            // Offset and length count bytes from the start of this same frame, so the slice must
            // be made from utf8 itself.
            message.heldCiphertext_ = ByteSlice(utf8, qsizetype(held->offset), qsizetype(held->length));
            message.heldPosition_ = held->position;
        }
        return message;
    }
    // Escapes, non-ASCII text or anything else the quick reader leaves alone: the general reader
    // copies every member, the ciphertext included.
    auto general = json::parse(utf8);
    if (!general)
        return std::nullopt;
    return InboundMessage(std::move(*general));
}

bool InboundMessage::contains(const char* key) const
{
    return (heldCiphertext_ && std::string_view(key) == kCiphertext) || (fields_.is_object() && fields_.contains(key));
}

std::optional<ByteSlice> InboundMessage::ciphertext() const
{
    if (heldCiphertext_)
        return heldCiphertext_;
    if (!fields_.is_object())
        return std::nullopt;
    const auto it = fields_.find(kCiphertext);
    if (it == fields_.end() || !it->is_string())
        return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    return ByteSlice(QByteArray(text.data(), qsizetype(text.size())));
}

std::optional<ByteSlice> InboundMessage::takeCiphertext()
{
    std::optional<ByteSlice> text = ciphertext();
    // Only a string is removed from the members; a ciphertext of another type yields nullopt and
    // stays where it is.
    if (heldCiphertext_)
        heldCiphertext_.reset();
    else if (text)
        fields_.erase(kCiphertext);
    return text;
}

Json InboundMessage::toJson() const&
{
    // The temporary copy selects the rvalue overload, which may empty it, so this message stays
    // intact and the call does not recurse.
    return InboundMessage(*this).toJson();
}

Json InboundMessage::toJson() &&
{
    if (!heldCiphertext_)
        return std::move(fields_);
    // The members in their order, the ciphertext among them where it stood.
    Json whole = Json::object();
    std::size_t position = 0;
    const QByteArrayView text = heldCiphertext_->view();
    const auto putCiphertext = [&] { whole[kCiphertext] = std::string(text.data(), std::size_t(text.size())); };
    // For type, ciphertext, id the held position is 1 and the members are type and id: type is put
    // at 0, then the ciphertext goes in ahead of id at 1.
    for (auto it = fields_.begin(); it != fields_.end(); ++it, ++position) {
        if (position == heldPosition_)
            putCiphertext();
        whole[it.key()] = std::move(*it);
    }
    // Catches a ciphertext that stood last, whose position equals the member count and is never
    // met in the loop.
    if (!whole.contains(kCiphertext))
        putCiphertext();
    return whole;
}

} // namespace tavlimo
