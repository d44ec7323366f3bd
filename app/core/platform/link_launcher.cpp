/*
 * Opens links through the desktop opener and names the launch modes. A launch first rejects a
 * malformed link by throwing, then asks whether a handler exists unless a browser can serve the
 * scheme, and only then opens it; a missing handler answers false rather than throwing. The test
 * launcher records each launch before it throws or answers.
 */
#include "app/core/platform/link_launcher.h"


namespace tavlimo {

QString launchModeName(LaunchMode mode)
{
    switch (mode) {
    case LaunchMode::platformDefault: return QStringLiteral("platformDefault");
    case LaunchMode::inAppWebView: return QStringLiteral("inAppWebView");
    case LaunchMode::inAppBrowserView: return QStringLiteral("inAppBrowserView");
    case LaunchMode::externalApplication: return QStringLiteral("externalApplication");
    case LaunchMode::externalNonBrowserApplication: return QStringLiteral("externalNonBrowserApplication");
    }
    // Reached only by a value outside the enum, such as one cast from an integer.
    return QStringLiteral("platformDefault");
}

bool isInApplicationMode(LaunchMode mode)
{
    return mode == LaunchMode::inAppWebView || mode == LaunchMode::inAppBrowserView;
}

// The base class is initialised before code_, so the message copies the code before it is moved
// away. The text reads like "argument_error: not a link: x".
LaunchError::LaunchError(QString code, const QString& message)
    : std::runtime_error(QStringLiteral("%1: %2").arg(code, message).toStdString()), code_(std::move(code))
{
}

LaunchMode DesktopLinkLauncher::effectiveMode(LaunchMode requested) const
{
    if (requested == LaunchMode::platformDefault)
        return requested;
    return LaunchMode::externalApplication;
}

QCoro::Task<bool> DesktopLinkLauncher::launch(QUrl link, LaunchMode mode)
{
    // Both tests are needed: "example.com" parses as a valid relative URL, but has no scheme to
    // choose a handler by.
    if (!link.isValid() || link.scheme().isEmpty())
        throw LaunchError(QStringLiteral("argument_error"), QStringLiteral("not a link: ") + link.toString());
    // For web pages and files xdg-open's own fallback, a web browser, is the right handler;
    // for any other scheme it is not.
    const QString scheme = link.scheme().toLower();
    const bool browserServes = scheme == QLatin1String("http") || scheme == QLatin1String("https")
                               || scheme == QLatin1String("file");
    if (!browserServes) {
        const bool handled = co_await opener_.hasSchemeHandler(scheme);
        if (!handled)
            co_return false;
    }
    // The encoded form turns spaces and non-ASCII characters into percent escapes, a space into
    // %20.
    const DesktopOpenResult result = co_await opener_.open(link.toString(QUrl::FullyEncoded));
    co_return result.opened;
}

QCoro::Task<bool> MemoryLinkLauncher::launch(QUrl link, LaunchMode mode)
{
    launches.emplace_back(link, mode);
    if (!errorCode.isEmpty())
        throw LaunchError(errorCode, QStringLiteral("launch failed"));
    co_return opens;
}

} // namespace tavlimo
