/*
 * Connects the clipboard controller with the host's status-bar menu. After mount(), controller
 * changes and new texts lead to updateTray(), which sends labels only when their key differs from
 * the last one sent. Menu picks come back through handleHostEvent(), and security notices go out
 * through announce(). The subscriptions_ list doubles as the mounted flag, and asynchronous calls
 * run detached, so no handler waits for their outcome.
 */
#include "app/features/clipboard/clipboard_app_host_state.h"

#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/features/clipboard/clipboard_ui.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("ClipboardAppHost"));
    return instance;
}

// The host's answer does not matter: labels it did not take stay as they were in the menu.
QCoro::Task<> sendTray(clipboard::ClipboardPlatformAdapter& adapter, QVariantMap arguments)
{
    try {
        co_await adapter.updateTray(std::move(arguments));
    } catch (...) {
    }
}

} // namespace

ClipboardTrayLabels ClipboardTrayLabels::of(const AppLocalizations& texts, const clipboard::ClipboardController& controller)
{
    const auto& notices = controller.notices();
    // A single unacknowledged notice is enough to replace the ordinary sync status in the menu's
    // status line.
    const bool noticePending =
        std::any_of(notices.begin(), notices.end(), [](const auto& notice) { return !notice.acknowledged; });
    ClipboardTrayLabels labels;
    labels.statusLabel = noticePending ? texts.clipboardNoticePending() : ClipboardUi::clipboardStatus(texts, controller);
    labels.openLabel = texts.clipboardHistoryTitle();
    labels.enabled = controller.enabled();
    // With sync off there is nothing to pause, so the entry carries the plain clipboard title;
    // otherwise it names the action a click would perform.
    labels.pauseLabel = !labels.enabled     ? texts.clipboardTitle()
                        : controller.paused() ? texts.clipboardResume()
                                              : texts.clipboardPause();
    return labels;
}

QString ClipboardTrayLabels::key() const
{
    // Labels A, B and C give "A|B|C". The enabled flag is left out because pauseLabel is already
    // chosen from a different text when sync is off.
    return statusLabel + QLatin1Char('|') + openLabel + QLatin1Char('|') + pauseLabel;
}

QVariantMap ClipboardTrayLabels::arguments() const
{
    return {{QStringLiteral("statusLabel"), statusLabel},
            {QStringLiteral("openLabel"), openLabel},
            {QStringLiteral("pauseLabel"), pauseLabel},
            {QStringLiteral("enabled"), enabled}};
}

ClipboardAppHostState::ClipboardAppHostState(QObject* parent) : ScreenState(parent)
{
    // New texts matter only while mounted; before that there is nothing to refresh, as mount()
    // sends the labels itself.
    connect(this, &ScreenState::textsChanged, this, [this] {
        if (!subscriptions_.empty())
            updateTray();
    });
}

ClipboardAppHostState::~ClipboardAppHostState()
{
    // Disconnects while the members still exist; QObject's own destructor would do so only after
    // they are gone.
    unmount();
}

clipboard::ClipboardController* ClipboardAppHostState::controller() const
{
    return services() ? services()->parts().clipboard : nullptr;
}

void ClipboardAppHostState::mount()
{
    clipboard::ClipboardController* clipboard = controller();
    // A second mount would connect everything twice and announce each notice twice. Without a
    // controller the list stays empty, so a later mount() can still succeed.
    if (!subscriptions_.empty() || !clipboard)
        return;
    subscriptions_ = {
        connect(clipboard, &clipboard::ClipboardController::changed, this, &ClipboardAppHostState::updateTray),
        connect(clipboard, &clipboard::ClipboardController::newNotice, this, &ClipboardAppHostState::announce),
        connect(&clipboard->adapter(), &clipboard::ClipboardPlatformAdapter::hostEvent, this,
                &ClipboardAppHostState::handleHostEvent),
    };
    // The menu's actions matter while sync is off too, when the controller does not listen.
    clipboard->adapter().listenToEvents();
    // Labels the menu at once instead of waiting for the first change. lastTrayKey_ outlives
    // unmount(), so mounting again with the same labels sends nothing.
    updateTray();
}

void ClipboardAppHostState::unmount()
{
    for (const QMetaObject::Connection& subscription : subscriptions_)
        QObject::disconnect(subscription);
    // Emptying the list is what lets mount() subscribe again.
    subscriptions_.clear();
}

void ClipboardAppHostState::handleHostEvent(const QVariantMap& event)
{
    clipboard::ClipboardController* clipboard = controller();
    if (!clipboard || event.value(QStringLiteral("type")) != QLatin1String("action"))
        return;
    const QString action = event.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("open")) {
        emit openRequested();
    } else if (action == QLatin1String("toggle")) {
        // While sync is on, this flips between paused and running; while it is off, the user is
        // taken to the clipboard page instead.
        if (clipboard->enabled())
            startDetached(clipboard->setPaused(!clipboard->paused()), logger(), QStringLiteral("Pausing failed: "));
        else
            emit openRequested();
    }
}

void ClipboardAppHostState::updateTray()
{
    clipboard::ClipboardController* clipboard = controller();
    // Changes can arrive before the texts do; lastTrayKey_ is left alone then, so the labels still
    // go out once textsChanged fires.
    if (!textTable() || !clipboard)
        return;
    const ClipboardTrayLabels labels = ClipboardTrayLabels::of(texts(), *clipboard);
    const QString key = labels.key();
    if (key == lastTrayKey_)
        return;
    lastTrayKey_ = key;
    startDetached(sendTray(clipboard->adapter(), labels.arguments()), logger(), QStringLiteral("Labelling the tray failed: "));
}

void ClipboardAppHostState::announce(const clipboard::ClipboardSecurityNotice& notice)
{
    clipboard::ClipboardController* clipboard = controller();
    // The notification hook is optional; without it a notice is not announced here but still shows
    // in the menu's status line.
    if (!textTable() || !clipboard || !services()->parts().clipboardSecurityNotification)
        return;
    startDetached(services()->parts().clipboardSecurityNotification(ClipboardUi::clipboardNoticeMessage(texts(), notice, clipboard->devices()), texts().clipboardTitle()),
                  logger(), QStringLiteral("Announcing a clipboard notice failed: "));
}

} // namespace tavlimo
