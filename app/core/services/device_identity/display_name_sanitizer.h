#pragma once

#include <QString>

#include <optional>

namespace tavlimo {

// Cleans names that other devices report before they are shown or stored, and cuts names to a
// byte budget without splitting a user-perceived character.
class DisplayNameSanitizer {
public:
    static constexpr int kMaxGraphemes = 32;
    static constexpr int kMaxBytes = 63;

    // The cleaned name, or nullopt when nothing is left of it.
    static std::optional<QString> sanitize(const QString& name);
    // The longest prefix of whole grapheme clusters whose UTF-8 form fits `byteLimit`.
    static QString truncateForBroadcast(const QString& text, int byteLimit);

private:
    static QString trimEdges(const QString& text);
};

} // namespace tavlimo
