/*
 * Ties a screen to the clipboard controller found through its services: mount() subscribes, each
 * change then leads to rebuild(), and unmount() ends that. The subscription itself serves as the
 * mounted flag. Derived screens hand their operations to clipboardAction(), whose bool overload
 * drops the answer and goes through the void one, where a raise is caught and reported.
 */
#include "app/features/clipboard/clipboard_screen_state.h"

#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/features/clipboard/clipboard_ui.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

// A raise passes through this co_await, so the void overload of clipboardAction() still catches
// it.
QCoro::Task<> withoutAnswer(QCoro::Task<bool> operation) { co_await std::move(operation); }

} // namespace

ClipboardScreenState::ClipboardScreenState(QObject* parent)
    : ScreenState(parent)
{
    // Bindings read the state before the view hands the services over.
    connect(this, &ScreenState::servicesChanged, this, &ClipboardScreenState::changed);
    connect(this, &ScreenState::textsChanged, this, [this] {
        if (mounted())
            rebuild();
    });
}

// hidden() is not called here: during this destructor a derived override can no longer be reached.
ClipboardScreenState::~ClipboardScreenState() { QObject::disconnect(subscription_); }

clipboard::ClipboardController* ClipboardScreenState::controller() const
{
    return services() ? services()->parts().clipboard : nullptr;
}

bool ClipboardScreenState::busy() const { return controller() && controller()->busy(); }

void ClipboardScreenState::mount()
{
    if (mounted() || !controller())
        return;
    // Set before shown() and rebuild(), so mounted() is already true inside both.
    subscription_ = connect(controller(), &clipboard::ClipboardController::changed, this, [this] { rebuild(); });
    shown();
    rebuild();
}

void ClipboardScreenState::unmount()
{
    if (!mounted())
        return;
    QObject::disconnect(subscription_);
    subscription_ = {};
    hidden();
}

QCoro::Task<> ClipboardScreenState::clipboardAction(QCoro::Task<bool> operation)
{
    // The answer is not needed: the outcome shows in the controller's state.
    QCoro::Task<> finished = withoutAnswer(std::move(operation));
    co_await clipboardAction(std::move(finished));
}

QCoro::Task<> ClipboardScreenState::clipboardAction(QCoro::Task<> operation)
{
    // The screen may be destroyed while the operation is suspended; this pointer then turns null
    // and nothing is reported.
    QPointer<ClipboardScreenState> self(this);
    bool raised = false;
    try {
        co_await operation;
    } catch (...) {
        raised = true;
    }
    if (raised && self)
        reportRaised();
}

void ClipboardScreenState::reportRaised()
{
    emit infoRequested(texts().clipboardTitle(), ClipboardUi::clipboardError(texts(), controller()->lastError()));
}

} // namespace tavlimo
