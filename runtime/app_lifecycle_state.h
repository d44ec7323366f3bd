#pragma once

#include <QString>

#include <optional>

namespace tavlimo::runtime {

// The application's lifecycle as the library sees it.
enum class AppLifecycleState { Resumed, Inactive, Hidden, Paused, Detached };

// "AppLifecycleState.resumed" and so on: the form that crosses the lifecycle channel and logs.
QString lifecycleStateText(AppLifecycleState state);
std::optional<AppLifecycleState> lifecycleStateFromText(const QString& text);

// The channel on which the host side announces every change, as the text above.
inline constexpr char lifecycleChannelName[] = "tavlimo/lifecycle";

} // namespace tavlimo::runtime
