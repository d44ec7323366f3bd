#pragma once

#include "app/l10n/app_localizations.h"

#include <QMetaObject>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

// What a view reads as `AppLocalizations.texts`: the table of the locale on the view's window,
// which changes (and re-renders every binding on it) when the root view switches language. A
// view outside any window with a locale, such as a page loaded on its own, reads English.
class AppLocalizationsAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(const tavlimo::AppLocalizations* texts READ texts NOTIFY textsChanged FINAL)
public:
    explicit AppLocalizationsAttached(QObject* view);

    const AppLocalizations* texts() const;

signals:
    void textsChanged();

private:
    void followWindow();

    QMetaObject::Connection localeConnection_;
};

} // namespace tavlimo
