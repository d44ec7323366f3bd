#include "app/features/contact/contact_us_state.h"

#include "app/core/config/app_config.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/url_opener.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QUrlQuery>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("ContactUsScreen"));
    return instance;
}

QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QString ContactUsState::supportEmail() const
{
    return AppConfig::supportEmail();
}

QUrl ContactUsState::feedbackMailLink(const QString& address, const QString& systemName, const QString& systemVersion,
                                      const QString& appVersion)
{
    const QString body = QStringLiteral("Device: ") + systemName + QLatin1Char(' ') + systemVersion
                         + QStringLiteral("\nApp Version: ") + appVersion + QStringLiteral("\n\n");
    // Every reserved character is escaped, so that the body's "&" or "=" cannot end a parameter.
    return QUrl(QStringLiteral("mailto:") + address + QStringLiteral("?subject=") + encoded(kFeedbackSubject)
                    + QStringLiteral("&body=") + encoded(body),
                QUrl::StrictMode);
}

QString ContactUsState::runningVersion() const
{
    try {
        return services()->parts().packageInfo().version;
    } catch (...) {
        logger().warning(QStringLiteral("获取应用版本失败: ") + describeException(std::current_exception()));
    }
    return QStringLiteral("Unknown");
}

void ContactUsState::copyEmail()
{
    startDetached(copy(), logger(), QStringLiteral("复制邮箱失败: "));
}

QCoro::Task<> ContactUsState::copy()
{
    QPointer<ContactUsState> self(this);
    co_await services()->parts().copyText(supportEmail());
    if (self)
        emit copiedToastRequested(texts().emailCopied());
}

void ContactUsState::sendEmail(QQuickItem* context)
{
    const ScreenServices::Parts& parts = services()->parts();
    const QUrl link = feedbackMailLink(supportEmail(), parts.systemName(), parts.systemVersion(), runningVersion());
    const QString failure = texts().unableToLaunchEmailApp();
    startDetached([](QQuickItem* view, QString address, QString message) -> QCoro::Task<> {
        co_await UrlOpener::openOrAlert(view, std::move(address), std::move(message), LaunchMode::platformDefault);
    }(context, link.toString(QUrl::FullyEncoded), failure), logger(), QStringLiteral("打开邮件失败: "));
}

} // namespace tavlimo
