#pragma once

#include "app/features/clipboard/clipboard_record_list_model.h"
#include "app/features/common/screen_state.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

namespace clipboard {
class ClipboardController;
}

// What the clipboard screens that list records share: they follow the one controller while
// shown and rebuild on each change, and a record is copied or deleted through it, judged by the
// controller's error code afterwards.
class ClipboardRecordsState : public ScreenState {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(tavlimo::ClipboardRecordListModel* records READ records CONSTANT FINAL)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY changed FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY changed FINAL)
public:
    explicit ClipboardRecordsState(QObject* parent = nullptr);
    ~ClipboardRecordsState() override;

    ClipboardRecordListModel* records() { return &records_; }
    // Copying needs sync on, receiving on and no operation under way.
    bool canCopy() const;
    bool busy() const;

    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount();

    Q_INVOKABLE void copyRecord(const QString& eventId);
    // The record's action sheet: {"text", "answer", "destructive"} per action.
    Q_INVOKABLE QVariantList recordActions(const QString& eventId) const;
    // The sheet's answer, once its confirmation (for a delete) said yes.
    Q_INVOKABLE void deleteRecord(const QString& eventId, bool shared);
    Q_INVOKABLE QString deleteTitle(bool shared) const;
    Q_INVOKABLE QString deleteBody(bool shared) const;

signals:
    void changed();
    void toastRequested(const QString& text);
    // One alert with a single button.
    void infoRequested(const QString& title, const QString& message);

protected:
    clipboard::ClipboardController* controller() const;
    // The number of records the list shows; every one when below 0.
    virtual int recordLimit() const { return -1; }
    virtual void rebuild();
    // Runs a controller operation; true when it left no error code, else the error is shown.
    QCoro::Task<bool> run(QCoro::Task<bool> operation);
    // Runs an operation whose failures show through the controller's state; only one that
    // raises is reported, with the controller's error text.
    QCoro::Task<> clipboardAction(QCoro::Task<bool> operation);
    QCoro::Task<> clipboardAction(QCoro::Task<> operation);

private:
    void reportRaised();
    QCoro::Task<> copy(QString eventId);
    QCoro::Task<> remove(QString eventId, bool shared);

    ClipboardRecordListModel records_;
    QMetaObject::Connection subscription_;
};

} // namespace tavlimo
