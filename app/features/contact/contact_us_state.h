#pragma once

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>

namespace tavlimo {

class AppLocalizations;

// The contact page: the support address, copied on request, and a feedback mail prepared for
// the user's mail client with this device's system and the running version.
class ContactUsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(const tavlimo::AppLocalizations* texts READ texts WRITE setTexts NOTIFY textsChanged FINAL)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT FINAL)
public:
    struct Collaborators {
        // Puts plain text on the system clipboard; raises when that fails.
        std::function<QCoro::Task<>(QString text)> copyText;
        // The running version; raises when the platform cannot tell.
        std::function<QString()> appVersion;
        // The operating system's name ("linux") and its version text.
        std::function<QString()> systemName;
        std::function<QString()> systemVersion;
    };

    static inline const QString kFeedbackSubject = QStringLiteral("Tavlimo App - Feedback");

    explicit ContactUsState(QObject* parent = nullptr) : QObject(parent) {}

    void setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }
    const AppLocalizations* texts() const { return texts_; }
    void setTexts(const AppLocalizations* texts);
    QString supportEmail() const;

    // "mailto:" the address with the feedback subject and a body naming the system and version.
    static QUrl feedbackMailLink(const QString& address, const QString& systemName, const QString& systemVersion,
                                 const QString& appVersion);

    Q_INVOKABLE void copyEmail();
    // Opens the feedback mail; an alert inside `context` says so when no mail client takes it.
    Q_INVOKABLE void sendEmail(QQuickItem* context);

signals:
    void textsChanged();
    // The "copied" toast near the bottom of the page.
    void copiedToastRequested(const QString& text);

private:
    QCoro::Task<> copy();
    QString runningVersion() const;
    const AppLocalizations& table() const;

    Collaborators collaborators_;
    const AppLocalizations* texts_ = nullptr;
};

} // namespace tavlimo
