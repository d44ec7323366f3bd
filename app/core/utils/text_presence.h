#pragma once

#include <QString>

#include <optional>

namespace tavlimo {

// Empty text counts as no text: peers and stored records send "" where they mean "none".
inline std::optional<QString> nonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

// How log lines spell a flag.
inline QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace tavlimo
