#pragma once

#include "app/core/utils/json.h"

#include <QByteArrayView>

#include <optional>

namespace tavlimo::json {

// No answer of the maker's services and no message of a peer comes near this; a document nested
// deeper is refused whole.
inline constexpr int kOutsideDocumentDepthLimit = 64;

// The one reader for JSON that comes from outside the program: the account service's replies and
// signing-key document, the tokens a peer presents, the app directory, the telemetry service's
// answers, and (behind the quick reader of `json::parse`) every message of a LAN peer. A value nested without limit can be built (the parsers and the destructor are
// iterative), but copying, comparing or writing it recurses once per level and ends the process
// on its stack: such a document is refused by a counting pass before any value is built.
// nullopt for a document nested deeper than the limit and for anything that is not JSON.
std::optional<Json> parseOutside(QByteArrayView utf8);

} // namespace tavlimo::json
