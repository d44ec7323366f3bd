#pragma once

#include "app/features/common/screen_state.h"

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace tavlimo {

// The contact page: the support address, copied on request, and a feedback mail prepared for
// the user's mail client with this device's system and the running version.
class ContactUsState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT FINAL)
public:
    static inline const QString kFeedbackSubject = QStringLiteral("Tavlimo App - Feedback");

    using ScreenState::ScreenState;

    QString supportEmail() const;

    // "mailto:" the address with the feedback subject and a body naming the system and version.
    static QUrl feedbackMailLink(const QString& address, const QString& systemName, const QString& systemVersion,
                                 const QString& appVersion);

    Q_INVOKABLE void copyEmail();
    // Opens the feedback mail; an alert inside `context` says so when no mail client takes it.
    Q_INVOKABLE void sendEmail(QQuickItem* context);

signals:
    // The "copied" toast near the bottom of the page.
    void copiedToastRequested(const QString& text);

private:
    QCoro::Task<> copy();
    QString runningVersion() const;
};

} // namespace tavlimo
