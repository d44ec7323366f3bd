#include "app/features/changelog/changelog_dialog.h"

#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

QCoro::Task<> ChangelogDialog::show(QObject* context, Source source)
{
    QPointer<QObject> guard(context);
    const AppLocalizations* texts = AppLocalizations::of(context);
    const QString language = texts ? texts->localeName() : QStringLiteral("en");
    const QString version = co_await source.currentVersion();
    const std::optional<QString> text = co_await source.content(version, language);
    co_await source.markShown();
    if (text && !text->isEmpty() && guard && source.present)
        co_await source.present(guard.data(), *text);
}

} // namespace tavlimo
