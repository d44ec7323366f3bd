#pragma once

#include "app/features/clipboard/clipboard_record_list_model.h"
#include "app/features/clipboard/clipboard_screen_state.h"

#include <QCoroTask>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

// What the clipboard screens that list records share: a record is copied or deleted through the
// controller, judged by the controller's error code afterwards.
class ClipboardRecordsState : public ClipboardScreenState {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(tavlimo::ClipboardRecordListModel* records READ records CONSTANT FINAL)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY changed FINAL)
public:
    using ClipboardScreenState::ClipboardScreenState;

    ClipboardRecordListModel* records() { return &records_; }
    // Copying needs sync on, receiving on and no operation under way.
    bool canCopy() const;

    Q_INVOKABLE void copyRecord(const QString& eventId);
    // The record's action sheet: {"text", "answer", "destructive"} per action.
    Q_INVOKABLE QVariantList recordActions(const QString& eventId) const;
    // The sheet's answer, once its confirmation (for a delete) said yes.
    Q_INVOKABLE void deleteRecord(const QString& eventId, bool shared);
    Q_INVOKABLE QString deleteTitle(bool shared) const;
    Q_INVOKABLE QString deleteBody(bool shared) const;

signals:
    void toastRequested(const QString& text);

protected:
    // The number of records the list shows; every one when below 0.
    virtual int recordLimit() const { return -1; }
    void rebuild() override;
    // Runs a controller operation; true when it left no error code, else the error is shown.
    QCoro::Task<bool> run(QCoro::Task<bool> operation);

private:
    QCoro::Task<> copy(QString eventId);
    QCoro::Task<> remove(QString eventId, bool shared);

    ClipboardRecordListModel records_;
};

} // namespace tavlimo
