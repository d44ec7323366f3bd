/*
 * Holds the popup's strings, built once in the constructor, and opens tapped links outside the
 * application.
 */
#include "app/features/changelog/changelog_dialog_view_model.h"

#include "app/core/utils/async.h"
#include "app/core/utils/url_opener.h"
#include "app/features/changelog/changelog_markdown.h"
#include "app/l10n/app_localizations.h"

#include <QUrl>

namespace tavlimo {

ChangelogDialogViewModel::ChangelogDialogViewModel(const AppLocalizations& texts, const QString& markdown,
                                                   const QString& version, QObject* parent)
    : QObject(parent),
      title_(texts.changelogTitle()),
      versionLine_(texts.version() + QLatin1Char(' ') + version),
      html_(ChangelogMarkdown::toHtml(markdown)),
      okText_(texts.ok())
{
}

void ChangelogDialogViewModel::openLink(const QString& link)
{
    // Strict mode rejects a malformed address instead of repairing it; an empty link is invalid
    // too.
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid()) {
        logger_.warning(QStringLiteral("无法解析链接: ") + link);
        return;
    }
    // The address is a parameter, not a capture: parameters are copied into the coroutine frame,
    // while captures would die with the temporary lambda at the first suspension.
    startDetached([](QUrl address) -> QCoro::Task<> {
        co_await UrlOpener::open(address.toString(QUrl::FullyEncoded), LaunchMode::externalApplication);
    }(url), logger_, QStringLiteral("打开链接失败: "));
}

} // namespace tavlimo
