#pragma once

#include "app/core/utils/logger.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

class AppLocalizations;

// What the what's-new popup shows: its title, the version line, the changelog as rich text and
// the button that closes it. A link in the text opens in the browser.
class ChangelogDialogViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the popup's presenter")
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT FINAL)
    Q_PROPERTY(QString html READ html CONSTANT FINAL)
    Q_PROPERTY(QString okText READ okText CONSTANT FINAL)
public:
    ChangelogDialogViewModel(const AppLocalizations& texts, const QString& markdown, const QString& version,
                             QObject* parent = nullptr);

    QString title() const { return title_; }
    QString versionLine() const { return versionLine_; }
    QString html() const { return html_; }
    QString okText() const { return okText_; }

    // A tapped link: opened in the browser when it parses, else only logged.
    Q_INVOKABLE void openLink(const QString& link);

private:
    Logger logger_{QStringLiteral("ChangelogDialog")};
    QString title_;
    QString versionLine_;
    QString html_;
    QString okText_;
};

} // namespace tavlimo
