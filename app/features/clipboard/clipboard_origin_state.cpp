/*
 * Takes a new address for the sync service from field to controller in two steps, with a
 * confirmation between them. save() trims and checks the input, then parks it in pendingOrigin_
 * and asks; answerChange() takes it from there and starts the change. saving_ blocks both steps
 * while a change runs.
 */
#include "app/features/clipboard/clipboard_origin_state.h"

#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/core/utils/argument_error.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("ClipboardOriginState"));
    return instance;
}

// Turns the validator's ArgumentError into false; other exceptions pass through to the caller.
bool passesOriginRule(const QString& origin)
{
    try {
        clipboard::ClipboardController::validateOrigin(origin);
        return true;
    } catch (const ArgumentError&) {
        return false;
    }
}

} // namespace

void ClipboardOriginState::shown() { setInput(controller()->origin()); }

void ClipboardOriginState::setInput(const QString& text)
{
    if (input_ == text)
        return;
    input_ = text;
    emit inputChanged();
}

void ClipboardOriginState::save()
{
    if (saving_ || !controller())
        return;
    const QString origin = input_.trimmed();
    if (!passesOriginRule(origin)) {
        invalid_ = true;
        emit changed();
        return;
    }
    invalid_ = false;
    emit changed();
    // Compares the trimmed text exactly, so the same address spelled differently still asks for
    // confirmation.
    if (origin == controller()->origin()) {
        emit closeRequested();
        return;
    }
    pendingOrigin_ = origin;
    emit changeConfirmationRequested();
}

void ClipboardOriginState::answerChange(bool yes)
{
    // Emptying the pending address makes each answer count once: a second yes finds it empty and
    // stops, and a no discards it.
    const QString origin = std::exchange(pendingOrigin_, QString());
    if (!yes || origin.isEmpty() || saving_ || !mounted())
        return;
    startDetached(change(origin), logger(), QStringLiteral("Changing the sync service failed: "));
}

// The address is taken by value because the coroutine outlives the caller's local string.
QCoro::Task<> ClipboardOriginState::change(QString origin)
{
    QPointer<ClipboardOriginState> self(this);
    saving_ = true;
    emit changed();
    co_await clipboardAction(controller()->setOrigin(std::move(origin)));
    if (!self || !self->mounted())
        co_return;
    saving_ = false;
    emit changed();
    // After an error the page stays open with the input as typed, ready for another save.
    if (!controller()->lastError())
        emit closeRequested();
}

} // namespace tavlimo
