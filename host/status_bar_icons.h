#pragma once

#include "host/status_bar_icon_type.h"

#include <QColor>
#include <QIcon>

#include <optional>

namespace tavlimo::host {

// The status-bar images: 18 × 18 point template images (masks that the desktop may recolour)
// in the desktop's text colour.
class StatusBarIcons {
public:
    // The symbol image of a symbol style, or nullopt when none ships for it.
    static std::optional<QIcon> symbolImage(StatusBarIconType type);
    static QIcon createBidirectionalIcon();
    static QIcon createCircleIcon();
    static QIcon createMinimalIcon();

    static QIcon fromSvg(const QString& resourcePath);
    static QColor strokeColor();
};

} // namespace tavlimo::host
