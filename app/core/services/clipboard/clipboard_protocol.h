#pragma once

#include "app/core/utils/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string_view>

// The canonical JSON that clipboard sync signs, hashes, seals and sends, and the strict checks
// with which every object coming back is read. Protocol values are Json values holding only
// null, booleans, strings, lists and objects: numbers are refused (integers travel as decimal
// strings, binary data as unpadded base64url). Every check raises ProtocolError with the exact
// message that callers compare.
namespace tavlimo::clipboard::protocol {

// Raises ProtocolError(message) unless the condition holds.
void check(bool condition, const char* message);

// Canonical JSON: keys sorted by UTF-16 code units, no whitespace, strings in the JCS form.
QString jcs(const Json& value);
// The UTF-8 bytes of jcs(value), built without going through a QString.
QByteArray jcsBytes(const Json& value);

// The UTF-8 encoding of the text, in a fresh array the caller owns (and may wipe).
QByteArray bytes(const QString& text);

// Unpadded URL-safe Base64, and its strict canonical decoding.
QString b64(const QByteArray& bytes);
QByteArray unb64(const QString& text);

// "^[A-Za-z0-9_-]{1,128}$": event, device, key, attachment, upload and control ids.
bool isIdentifier(std::string_view text);
void identifier(const Json& value);

// A canonical decimal string whose value fits a signed 64-bit integer (at least 1 when
// `positive`). `dec` first limits the text to 19 characters; every decimal field of a received
// object is read with it.
qint64 decimal(const Json& value, bool positive = false);
qint64 dec(const Json& value, bool positive = false);
// The decimal text of a number, as protocol objects carry it.
std::string decimalText(qint64 value);

QString str(const Json& value);
// True when the value is a string equal to `expected`.
bool equalsText(const Json& value, std::string_view expected);
// unb64 of a string member, which must decode to exactly `length` bytes.
QByteArray bin(const Json& value, qsizetype length);
// The map's keys must be exactly the comma-separated `names`: none missing, none extra.
void fields(const Json& map, std::string_view names);
const Json& object(const Json& value);
// A member the caller requires: raises "unknown/missing field" when absent (or not an object).
const Json& member(const Json& object, const char* name);

// A deep copy through jcs and the strict reader, so it enforces the limits of both.
Json clone(const Json& map);
// Strict UTF-8 decoding: raises "invalid UTF-8" for a malformed or overlong sequence or an
// encoded surrogate. The caller owns (and may wipe) the text.
QString decodeUtf8(QByteArrayView bytes);
// Strict UTF-8 decoding, then the strict reader.
Json parseBytes(const QByteArray& bytes);
// Overwrites every string inside the value with zeros (keys stay): for decoded bodies and
// manifests that hold plaintext or key material, before they are dropped.
void wipeStrings(Json& value);

// The path and query of a relay request, returned unchanged when canonical.
QString target(const QString& text);

} // namespace tavlimo::clipboard::protocol
