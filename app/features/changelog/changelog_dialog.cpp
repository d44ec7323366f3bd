/*
 * Runs the what's-new popup in two stages: show() fetches the version and its text, records the
 * version as shown and calls the source's presenter, and present() opens the popup and waits until
 * it closes.
 */
#include "app/features/changelog/changelog_dialog.h"

#include "app/features/changelog/changelog_dialog_view_model.h"
#include "app/features/common/window_popup.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QQuickWindow>

namespace tavlimo {

QCoro::Task<> ChangelogDialog::show(QObject* context, Source source)
{
    QPointer<QObject> guard(context);
    const AppLocalizations* texts = AppLocalizations::of(context);
    const QString language = texts ? texts->localeName() : QStringLiteral("en");
    const QString version = co_await source.currentVersion();
    const std::optional<QString> text = co_await source.content(version, language);
    // Comes before the popup, so the version is recorded even when there is no text or the
    // presenter fails.
    co_await source.markShown();
    // The context may have been destroyed during the awaits above, in which case nothing is
    // presented.
    if (text && !text->isEmpty() && guard && source.present)
        co_await source.present(guard.data(), *text, version);
}

QCoro::Task<> ChangelogDialog::present(QObject* context, QString markdown, QString version)
{
    const AppLocalizations* texts = AppLocalizations::of(WindowPopup::windowOf(context));
    auto* viewModel = new ChangelogDialogViewModel(texts ? *texts : AppLocalizations::lookup(u"en"), markdown, version);
    QPointer<QObject> popup = WindowPopup::open(
        context, QStringLiteral("ChangelogDialog.qml"), {{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(viewModel)}});
    if (!popup) {
        // No popup exists to take ownership, so the model is freed here.
        delete viewModel;
        co_return;
    }
    // The popup owns what it shows, so that its bindings never outlive their model.
    viewModel->setParent(popup);
    co_await WindowPopup::untilClosed(popup);
}

} // namespace tavlimo
