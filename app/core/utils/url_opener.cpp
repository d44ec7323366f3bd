/*
 * Opens links through a replaceable launcher and reduces the outcome to one bool: false means the
 * user still has to be told. The launcher and the alert presenter are shared statics that
 * setLauncher() and setAlertPresenter() replace; no presenter is installed at first. openOrAlert()
 * runs open() and, on false, awaits the presenter. Launch errors end in open() as a log line and a
 * result.
 */
#include "app/core/utils/url_opener.h"

#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("UrlOpener"));
    return instance;
}

std::shared_ptr<LinkLauncher>& installedLauncher()
{
    static std::shared_ptr<LinkLauncher> launcher = std::make_shared<DesktopLinkLauncher>();
    return launcher;
}

UrlOpener::AlertPresenter& installedPresenter()
{
    static UrlOpener::AlertPresenter presenter;
    return presenter;
}

} // namespace

void UrlOpener::setLauncher(std::shared_ptr<LinkLauncher> launcher) { installedLauncher() = std::move(launcher); }

void UrlOpener::setAlertPresenter(AlertPresenter presenter) { installedPresenter() = std::move(presenter); }

QCoro::Task<bool> UrlOpener::open(QString link, LaunchMode mode)
{
    // Holds its own reference, so that a setLauncher() call during the wait cannot destroy the
    // launcher in use.
    const std::shared_ptr<LinkLauncher> launcher = installedLauncher();
    // Judged by the mode the link really opens in: a link sent to the external browser in
    // place of an in-application view must not have its failure read as a closed view.
    const LaunchMode effective = launcher->effectiveMode(mode);
    try {
        const bool opened = co_await launcher->launch(QUrl(link), mode);
        if (opened)
            co_return true;
        // A false result from an in-application view means that it was closed early, which is the
        // user's choice and gets no alert. If the launcher moved the link to an external mode, the
        // same false is returned as a failure.
        if (isInApplicationMode(effective)) {
            logger().fine(QStringLiteral("内嵌页面在加载完成前被关闭: ") + link);
            co_return true;
        }
        logger().warning(QStringLiteral("系统未能打开链接: ") + link + QStringLiteral(" (mode: ") + launchModeName(mode)
                         + QStringLiteral(")"));
        co_return false;
    } catch (const LaunchError& error) {
        // The in-application view has already shown its load error, so a second alert would repeat
        // it. An argument_error is left out of this and returns false in any mode.
        if (isInApplicationMode(effective) && error.code() != QLatin1String("argument_error")) {
            logger().fine(QStringLiteral("内嵌页面加载失败，已由系统页面向用户呈现: ") + link + QStringLiteral(" -> ")
                          + error.code());
            co_return true;
        }
        logger().warning(QStringLiteral("打开链接失败: ") + link + QStringLiteral(" -> ") + QString::fromUtf8(error.what()));
    } catch (...) {
        logger().warning(QStringLiteral("打开链接失败: ") + link + QStringLiteral(" -> ")
                         + describeException(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<bool> UrlOpener::openOrAlert(QObject* context, QString link, std::optional<QString> failureMessage,
                                         std::optional<LaunchMode> mode)
{
    // A context outside the root view has no table of its own; English is better than no alert.
    const AppLocalizations* texts = AppLocalizations::of(context);
    if (!texts)
        texts = &AppLocalizations::lookup(QStringLiteral("en"));
    // The texts are copied before the wait, because the context they were looked up for may be
    // gone afterwards.
    const QString title = texts->error();
    const QString message = failureMessage.value_or(texts->unableToOpenLink());
    const QString button = texts->ok();

    QPointer<QObject> view(context);
    const bool opened = co_await open(link, mode.value_or(LaunchMode::platformDefault));
    // With the view destroyed there is nowhere to show an alert, so only the result is returned.
    if (opened || !view)
        co_return opened;
    const AlertPresenter presenter = installedPresenter();
    if (presenter)
        co_await presenter(view.data(), title, message, button);
    else
        logger().warning(QStringLiteral("No alert presenter for: ") + message);
    co_return false;
}

} // namespace tavlimo
