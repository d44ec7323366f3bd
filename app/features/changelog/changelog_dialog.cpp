#include "app/features/changelog/changelog_dialog.h"

#include "app/core/utils/logger.h"
#include "app/core/utils/window_engine.h"
#include "app/features/changelog/changelog_dialog_view_model.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <QCoroSignal>

#include <memory>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("ChangelogDialog"));
    return instance;
}

QQuickWindow* windowOf(QObject* context)
{
    if (auto* window = qobject_cast<QQuickWindow*>(context))
        return window;
    if (auto* item = qobject_cast<QQuickItem*>(context))
        return item->window();
    return nullptr;
}

} // namespace

QCoro::Task<> ChangelogDialog::show(QObject* context, Source source)
{
    QPointer<QObject> guard(context);
    const AppLocalizations* texts = AppLocalizations::of(context);
    const QString language = texts ? texts->localeName() : QStringLiteral("en");
    const QString version = co_await source.currentVersion();
    const std::optional<QString> text = co_await source.content(version, language);
    co_await source.markShown();
    if (text && !text->isEmpty() && guard && source.present)
        co_await source.present(guard.data(), *text, version);
}

QCoro::Task<> ChangelogDialog::present(QObject* context, QString markdown, QString version)
{
    QPointer<QQuickWindow> window = windowOf(context);
    QQmlEngine* engine = engineOfWindow(window);
    if (!window || !engine || !window->contentItem()) {
        logger().warning(QStringLiteral("没有可用的界面上下文，无法展示更新日志"));
        co_return;
    }
    const AppLocalizations* texts = AppLocalizations::of(window);
    auto viewModel = std::make_unique<ChangelogDialogViewModel>(
        texts ? *texts : AppLocalizations::lookup(u"en"), markdown, version);
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavlimo/ChangelogDialog.qml")));
    QPointer<QObject> popup = component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(viewModel.get())},
         {QStringLiteral("parent"), QVariant::fromValue<QObject*>(window->contentItem())}});
    if (!popup) {
        logger().warning(QStringLiteral("更新日志对话框加载失败: ") + component.errorString());
        co_return;
    }
    popup->setParent(window->contentItem());
    // The popup owns what it shows, so that its bindings never outlive their model.
    QPointer<ChangelogDialogViewModel> model = viewModel.release();
    model->setParent(popup);
    // A window that goes away takes the popup with it; that ends the wait as a close does.
    QObject::connect(popup, &QObject::destroyed, model, &ChangelogDialogViewModel::close);
    QMetaObject::invokeMethod(popup, "open");
    if (!model->isClosed())
        co_await qCoro(model.data(), &ChangelogDialogViewModel::closed);
    if (popup)
        popup->deleteLater();
}

} // namespace tavlimo
