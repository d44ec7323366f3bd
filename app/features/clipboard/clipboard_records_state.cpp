/*
 * Lists clipboard records and carries out the copy and delete actions on them. rebuild() fills the
 * model from the controller's history; copyRecord() and deleteRecord() start detached coroutines
 * that pass the controller's task to run(). run() waits for it, judges it by lastError() and
 * reports an error to the user, so copy() and remove() handle none themselves.
 */
#include "app/features/clipboard/clipboard_records_state.h"

#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/core/utils/async.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/features/clipboard/clipboard_ui.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("ClipboardRecordsState"));
    return instance;
}

QVariantMap action(const QString& text, const QString& answer, bool destructive)
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("answer"), answer}, {QStringLiteral("destructive"), destructive}};
}

} // namespace

bool ClipboardRecordsState::canCopy() const
{
    const auto* clipboard = controller();
    return clipboard && clipboard->enabled() && clipboard->receive() && !clipboard->busy();
}

void ClipboardRecordsState::rebuild()
{
    const auto* clipboard = controller();
    if (clipboard->historyVisible())
        records_.show(clipboard->history(), recordLimit(), clipboard->devices(), texts(),
                      services()->clock().now(), QLocale(texts().localeName()));
    else
        records_.show({}, 0, {}, texts(), services()->clock().now(), QLocale());
    emit changed();
}

void ClipboardRecordsState::copyRecord(const QString& eventId)
{
    if (!canCopy())
        return;
    startDetached(copy(eventId), logger(), QStringLiteral("Copying a record failed: "));
}

// The id is held by value, since the caller's reference may end while the copy is under way.
QCoro::Task<> ClipboardRecordsState::copy(QString eventId)
{
    QPointer<ClipboardRecordsState> self(this);
    const bool copied = co_await run(controller()->copyRecord(std::move(eventId)));
    if (self && copied)
        emit toastRequested(texts().clipboardCopied());
}

// Deleting locally is offered for each listed record, deleting for other devices only for one made
// here. While the controller is busy, a record from another device gets just the "local" action;
// an id no longer listed gets an empty sheet.
QVariantList ClipboardRecordsState::recordActions(const QString& eventId) const
{
    const clipboard::ClipboardHistoryItem* item = records_.find(eventId);
    QVariantList actions;
    if (!item)
        return actions;
    if (canCopy())
        actions << action(texts().clipboardCopy(), QStringLiteral("copy"), false);
    actions << action(texts().clipboardDeleteLocal(), QStringLiteral("local"), true);
    if (item->fromThisDevice)
        actions << action(texts().clipboardDeleteShared(), QStringLiteral("shared"), true);
    return actions;
}

QString ClipboardRecordsState::deleteTitle(bool shared) const
{
    return shared ? texts().clipboardDeleteShared() : texts().clipboardDeleteLocal();
}

QString ClipboardRecordsState::deleteBody(bool shared) const
{
    return shared ? texts().clipboardDeleteSharedBody() : texts().clipboardDeleteLocalBody();
}

void ClipboardRecordsState::deleteRecord(const QString& eventId, bool shared)
{
    // One operation at a time, as lastError() holds a single outcome and run() reads it after the
    // wait.
    if (busy())
        return;
    startDetached(remove(eventId, shared), logger(), QStringLiteral("Deleting a record failed: "));
}

QCoro::Task<> ClipboardRecordsState::remove(QString eventId, bool shared)
{
    co_await run(controller()->deleteRecord(std::move(eventId), shared));
}

// The operation's own bool is ignored; a missing error code is what counts as success. Exceptions
// end here and do not reach the detached task's log.
QCoro::Task<bool> ClipboardRecordsState::run(QCoro::Task<bool> operation)
{
    QPointer<ClipboardRecordsState> self(this);
    try {
        co_await operation;
    } catch (...) {
        // The controller's error code tells the outcome.
    }
    // With the page gone there is nobody to tell, and false keeps copy() from asking for a toast.
    if (!self)
        co_return false;
    const auto& code = controller()->lastError();
    if (!code)
        co_return true;
    emit infoRequested(texts().clipboardTitle(), ClipboardUi::clipboardError(texts(), code));
    co_return false;
}

} // namespace tavlimo
