/*
 * Maps each icon style to a raw text and a display name, and a raw text back to its style. All
 * lookups go through the one table in names(), so the two directions cannot drift apart.
 */
#include "host/status_bar_icon_type.h"

namespace tavlimo::host {

namespace {

struct Names {
    const char* raw;
    const char* display;
};

Names names(StatusBarIconType type)
{
    // Without a default case the compiler can warn when a new style has no names here.
    switch (type) {
    case StatusBarIconType::sfArrowCircle:
        return {"arrow.triangle.2.circlepath", "SF: 双向循环箭头"};
    case StatusBarIconType::sfShare:
        return {"square.and.arrow.up.on.square", "SF: 分享图标"};
    case StatusBarIconType::sfExternalDrive:
        return {"externaldrive.connected", "SF: 外部设备"};
    case StatusBarIconType::sfWifiRouter:
        return {"wifi.router", "SF: WiFi路由器"};
    case StatusBarIconType::sfNetwork:
        return {"network", "SF: 网络"};
    case StatusBarIconType::sfCloud:
        return {"icloud.and.arrow.up.and.arrow.down", "SF: 云传输"};
    case StatusBarIconType::sfTransfer:
        return {"arrow.left.arrow.right", "SF: 左右箭头"};
    case StatusBarIconType::customBidirectional:
        return {"custom_bidirectional", "自定义: 双向箭头"};
    case StatusBarIconType::customCircle:
        return {"custom_circle", "自定义: 圆形传输"};
    case StatusBarIconType::customMinimal:
        return {"custom_minimal", "自定义: 极简设计"};
    }
    return {"", ""};
}

} // namespace

QString rawValue(StatusBarIconType type)
{
    return QString::fromUtf8(names(type).raw);
}

QString displayName(StatusBarIconType type)
{
    return QString::fromUtf8(names(type).display);
}

std::optional<StatusBarIconType> statusBarIconTypeFromRaw(const QString& raw)
{
    // Searches the forward mapping, so a style absent from allStatusBarIconTypes is not found even
    // if names() knows it.
    for (StatusBarIconType type : allStatusBarIconTypes)
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

bool isSymbolStyle(StatusBarIconType type)
{
    // The raw value decides: "externaldrive.connected" begins with "external" and is a symbol,
    // "custom_circle" matches no prefix. A new symbol style whose raw value begins otherwise needs
    // its prefix added.
    static const char* const prefixes[] = {"arrow", "square", "external", "wifi", "network", "icloud"};
    const QString raw = rawValue(type);
    for (const char* prefix : prefixes)
        if (raw.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

} // namespace tavlimo::host
