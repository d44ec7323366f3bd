#pragma once

#include "host/platform/login_item.h"

namespace tavlimo::host {

// The log-in item as an XDG autostart entry of the current user
// ($XDG_CONFIG_HOME/autostart/tavlimo.desktop), which every XDG desktop session starts.
class XdgAutostartLoginItem final : public LoginItem {
public:
    // `executable` is the program the entry starts; the running one by default.
    explicit XdgAutostartLoginItem(QString executable = {});

    bool isSupported() const override { return true; }
    bool isEnabled() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;

    static QString entryPath();
    // The Exec value for a program path, quoted as the desktop entry format asks.
    static QString execValue(const QString& executable);

private:
    QString executable_;
};

} // namespace tavlimo::host
