/*
 * Converts lifecycle states to text and back by searching one table in either direction, which
 * keeps the two conversions inverse while no state or text is listed twice.
 */
#include "runtime/app_lifecycle_state.h"

#include <array>

namespace tavlimo::runtime {

namespace {

// A new state needs a row here and a larger array size; without a row it converts to an empty
// string.
constexpr std::array<std::pair<AppLifecycleState, const char*>, 5> names{{
    {AppLifecycleState::Resumed, "AppLifecycleState.resumed"},
    {AppLifecycleState::Inactive, "AppLifecycleState.inactive"},
    {AppLifecycleState::Hidden, "AppLifecycleState.hidden"},
    {AppLifecycleState::Paused, "AppLifecycleState.paused"},
    {AppLifecycleState::Detached, "AppLifecycleState.detached"},
}};

} // namespace

QString lifecycleStateText(AppLifecycleState state)
{
    for (const auto& [value, name] : names)
        if (value == state)
            return QString::fromLatin1(name);
    return {};
}

std::optional<AppLifecycleState> lifecycleStateFromText(const QString& text)
{
    for (const auto& [value, name] : names)
        if (text == QLatin1String(name))
            return value;
    return std::nullopt;
}

} // namespace tavlimo::runtime
