#pragma once

#include "app/core/utils/json.h"

#include <optional>
#include <string_view>

namespace tavlimo::json {

// A quick reader for the plain JSON the wire mostly carries: objects, arrays, ASCII strings with
// the short escapes, integers, true/false/null. The general reader spends most of a large frame
// (a chunk's Base64 text) stepping through its strings one character at a time; this one copies
// them in one go.
//
// It never decides anything on its own: whatever it does not recognise (a byte outside ASCII, a
// \u escape, a fraction or exponent, an integer the 64-bit types do not hold, a byte-order mark,
// any syntax error) makes it give up with nullopt, and the caller reads the text with the general
// reader, so accepted input and resulting values are the general reader's by construction.
std::optional<Json> readPlain(std::string_view text);

// Where the text of a member lies in the text it was read from.
struct HeldString {
    std::size_t offset = 0;
    std::size_t length = 0;
    // The number of members before it in the object.
    std::size_t position = 0;
};

// readPlain, except that a top-level member named `heldKey` whose value is a string without
// escapes is left out of the result and its place reported in `held` (a chunk's Base64 text is
// then read where it lies instead of being copied). Put back at `position`, it gives readPlain's
// result. A text that names the member twice is left to the general reader (nullopt).
std::optional<Json> readPlainHolding(std::string_view text, std::string_view heldKey, std::optional<HeldString>& held);

} // namespace tavlimo::json
