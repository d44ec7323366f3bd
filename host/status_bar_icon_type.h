#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tavlimo::host {

// The ten styles of the status-bar icon; the raw values cross the tray channel.
enum class StatusBarIconType {
    sfArrowCircle,
    sfShare,
    sfExternalDrive,
    sfWifiRouter,
    sfNetwork,
    sfCloud,
    sfTransfer,
    customBidirectional,
    customCircle,
    customMinimal,
};

inline constexpr std::array<StatusBarIconType, 10> allStatusBarIconTypes{
    StatusBarIconType::sfArrowCircle,   StatusBarIconType::sfShare,       StatusBarIconType::sfExternalDrive,
    StatusBarIconType::sfWifiRouter,    StatusBarIconType::sfNetwork,     StatusBarIconType::sfCloud,
    StatusBarIconType::sfTransfer,      StatusBarIconType::customBidirectional, StatusBarIconType::customCircle,
    StatusBarIconType::customMinimal,
};

QString rawValue(StatusBarIconType type);
QString displayName(StatusBarIconType type);
// Exact, case-sensitive match of a raw value.
std::optional<StatusBarIconType> statusBarIconTypeFromRaw(const QString& raw);
// The styles shown as symbol images (the custom ones are drawn).
bool isSymbolStyle(StatusBarIconType type);

} // namespace tavlimo::host
