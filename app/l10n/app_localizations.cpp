#include "app/l10n/app_localizations.h"

#include "app/l10n/app_localizations_en.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

namespace tavlimo {

const QStringList& AppLocalizations::supportedLanguages()
{
    static const QStringList languages{QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ja"),
                                       QStringLiteral("ko"), QStringLiteral("es"), QStringLiteral("fr"),
                                       QStringLiteral("de"), QStringLiteral("pt")};
    return languages;
}

const AppLocalizations& AppLocalizations::lookup(const QString& languageCode)
{
    static const AppLocalizationsEn english;
    // Each further language adds its table here.
    Q_UNUSED(languageCode);
    return english;
}

const AppLocalizations* AppLocalizations::of(const QObject* context)
{
    for (const QObject* object = context; object; object = object->parent()) {
        const QWindow* window = qobject_cast<const QWindow*>(object);
        if (!window) {
            if (const auto* item = qobject_cast<const QQuickItem*>(object))
                window = item->window();
        }
        if (window) {
            const QVariant locale = window->property(localeProperty);
            return locale.isValid() ? &lookup(locale.toString()) : nullptr;
        }
    }
    return nullptr;
}

QString AppLocalizations::supportEmail()
{
    return QStringLiteral("support@orvanta.app");
}

} // namespace tavlimo
