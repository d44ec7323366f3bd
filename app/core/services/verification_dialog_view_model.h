#pragma once

#include "app/core/services/web_server/admission/verification_request.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>

namespace tavlimo {

class AppLocalizations;

// State of the verification dialog: the code, the waiting connections and the texts that follow
// from their number. The dialog's QML only lays these out and calls reject().
class VerificationDialogViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed FINAL)
    Q_PROPERTY(QString code READ code NOTIFY changed FINAL)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY changed FINAL)
    Q_PROPERTY(bool hasDevices READ hasDevices NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed FINAL)
    Q_PROPERTY(QString promptText READ promptText NOTIFY changed FINAL)
    Q_PROPERTY(QString hintText READ hintText NOTIFY changed FINAL)
    Q_PROPERTY(QString rejectLabel READ rejectLabel NOTIFY changed FINAL)
public:
    explicit VerificationDialogViewModel(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    QString title() const;
    QString code() const { return code_; }
    int pendingCount() const { return pendingCount_; }
    bool hasDevices() const { return !devices_.isEmpty(); }
    // One map per waiting connection: "icon", "name", "ip" (empty when unknown).
    QVariantList devices() const;
    QString promptText() const;
    QString hintText() const;
    QString rejectLabel() const;

    void setCode(const QString& code);
    void setPendingCount(int count);
    // Sets the rows; the count becomes the number of rows.
    void setDevices(const QList<VerificationRequest>& requests);
    void setRejectHandler(std::function<void()> handler) { rejectHandler_ = std::move(handler); }
    // The message table of the root window; English when none is given.
    void setLocalizations(const AppLocalizations* table);

    Q_INVOKABLE void reject();

signals:
    void changed();

private:
    QString code_;
    int pendingCount_ = 0;
    QList<VerificationRequest> devices_;
    std::function<void()> rejectHandler_;
    const AppLocalizations* texts_ = nullptr;
};

} // namespace tavlimo
