#pragma once

#include "app/core/utils/byte_slice.h"
#include "app/core/utils/json.h"

#include <QByteArray>

#include <optional>

namespace tavlimo {

// An application message as it came in over a connection. Its members are JSON, except a file
// chunk's "ciphertext": megabytes of Base64 that stay where they arrived, a slice of the frame
// that copies of the message share, so that reading, gating, publishing and dispatching a chunk
// copy none of it. A message made here (or opened from an envelope) is its JSON alone.
class InboundMessage {
public:
    static inline const char* const kCiphertext = "ciphertext";

    InboundMessage() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): every JSON message is an inbound message.
    InboundMessage(Json fields) : fields_(std::move(fields)) {}

    // Reads a text frame's UTF-8, exactly as the JSON reader does; nullopt when it is not JSON.
    // The frame is kept (shared, not copied) while its ciphertext is.
    static std::optional<InboundMessage> read(const QByteArray& utf8);

    // The members, without a ciphertext held in the frame.
    const Json& fields() const { return fields_; }
    Json& fields() { return fields_; }
    bool isObject() const { return fields_.is_object(); }
    // A member, the held ciphertext included.
    bool contains(const char* key) const;
    // The text of "ciphertext" when it is a string (held or not); nullopt otherwise.
    std::optional<ByteSlice> ciphertext() const;
    // The same, taken out of the message, which then holds nothing of the frame any more.
    std::optional<ByteSlice> takeCiphertext();

    // The message as one JSON tree, its ciphertext copied back into its place.
    Json toJson() const&;
    Json toJson() &&;

private:
    Json fields_;
    // The held ciphertext and the number of members before it.
    std::optional<ByteSlice> heldCiphertext_;
    std::size_t heldPosition_ = 0;
};

} // namespace tavlimo
