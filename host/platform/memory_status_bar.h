/*
 * Simulates a status area. createItem() gives the caller ownership, while the bar keeps plain
 * pointers that an item's constructor adds and its destructor removes. Items refer back to the
 * bar, so they must be destroyed before it.
 */
#pragma once

#include "host/platform/status_bar.h"

#include <vector>

namespace tavlimo::host {

// For tests: items kept in memory; `available` false acts as a desktop without a status area.
class MemoryStatusBar final : public StatusBar {
public:
    class Item;

    std::unique_ptr<StatusBarItem> createItem() override;

    // The items that exist now, oldest first.
    const std::vector<Item*>& liveItems() const { return live_; }
    int created() const { return created_; }

    bool available = true;

private:
    friend class Item;
    std::vector<Item*> live_;
    // Never goes down: after one item is destroyed and another made, created() is 2 while
    // liveItems() holds one.
    int created_ = 0;
};

class MemoryStatusBar::Item final : public StatusBarItem {
public:
    explicit Item(MemoryStatusBar& bar) : bar_(bar) { bar_.live_.push_back(this); }
    ~Item() override;

    void setIcon(const QIcon& icon) override { icon_ = icon; }
    QIcon icon() const override { return icon_; }
    void setToolTip(const QString& text) override { toolTip_ = text; }
    QString toolTip() const override { return toolTip_; }
    void setMenu(QMenu* menu) override { menu_ = menu; }
    QMenu* menu() const override { return menu_; }
    int length() const override { return 24; }
    void setOnActivated(std::function<void()> callback) override { onActivated_ = std::move(callback); }
    // Acts as the user's click; without a callback it does nothing.
    void click()
    {
        if (onActivated_)
            onActivated_();
    }

private:
    MemoryStatusBar& bar_;
    QIcon icon_;
    QString toolTip_;
    // Not owned: whoever sets the menu keeps it alive.
    QMenu* menu_ = nullptr;
    std::function<void()> onActivated_;
};

} // namespace tavlimo::host
