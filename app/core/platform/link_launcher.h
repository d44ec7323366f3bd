#pragma once

#include "app/core/platform/desktop_opener.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <stdexcept>
#include <vector>

namespace tavlimo {

enum class LaunchMode { platformDefault, inAppWebView, inAppBrowserView, externalApplication, externalNonBrowserApplication };

QString launchModeName(LaunchMode mode);
bool isInApplicationMode(LaunchMode mode);

// A failure the platform reports with a code of its own ("argument_error" for a link it refuses).
class LaunchError : public std::runtime_error {
public:
    LaunchError(QString code, const QString& message);
    const QString& code() const { return code_; }

private:
    QString code_;
};

// The platform's facility that opens links.
class LinkLauncher {
public:
    virtual ~LinkLauncher() = default;

    // The mode a request in `requested` is really opened in; platforms without in-application
    // views open those links in the external browser.
    virtual LaunchMode effectiveMode(LaunchMode requested) const = 0;
    // True when the link was opened; throws LaunchError when the platform fails.
    virtual QCoro::Task<bool> launch(QUrl link, LaunchMode mode) = 0;
};

// The desktop's handler for the link's scheme, through xdg-open; a link of a scheme no
// application is set up for (a "mailto:" link without a mail program) is not handed to it.
class DesktopLinkLauncher final : public LinkLauncher {
public:
    explicit DesktopLinkLauncher(DesktopOpener opener = DesktopOpener()) : opener_(opener) {}

    LaunchMode effectiveMode(LaunchMode requested) const override;
    QCoro::Task<bool> launch(QUrl link, LaunchMode mode) override;

private:
    DesktopOpener opener_;
};

// For tests: answers every launch with `opens`, or throws `error` when it has a code.
class MemoryLinkLauncher final : public LinkLauncher {
public:
    LaunchMode effectiveMode(LaunchMode requested) const override { return requested; }
    QCoro::Task<bool> launch(QUrl link, LaunchMode mode) override;

    bool opens = true;
    QString errorCode; // non-empty: launch throws LaunchError with this code
    std::vector<std::pair<QUrl, LaunchMode>> launches;
};

} // namespace tavlimo
