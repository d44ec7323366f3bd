/*
 * Finds the message table for a language and reads texts from it. There are two ways in:
 * lookupAppLocalizations() throws for a language without a table, while lookup() falls back to
 * English. of() picks the table from the locale stored on a view's window, and compose() fills the
 * arguments into a template.
 */
#include "app/l10n/app_localizations.h"

#include "app/core/config/app_config.h"
#include "app/l10n/message_table.h"
#include "app/l10n/supported_locales.h"
#include "app/l10n/unsupported_locale_error.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

namespace tavlimo {

UnsupportedLocaleError::UnsupportedLocaleError(const QString& locale)
    : std::runtime_error(
          QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". This is likely an issue "
                         "with the localizations generation tool. Please report it with a reproducible sample and "
                         "the configuration of the message generator.")
              .arg(locale)
              .toStdString())
{
}

AppLocalizations::AppLocalizations(const l10n::MessageTable& table)
    : table_(table)
{
}

const AppLocalizations& lookupAppLocalizations(QStringView locale)
{
    const AppLocalizations* table = AppLocalizations::languageTable(SupportedLocales::canonicalLanguageCode(locale));
    if (!table)
        throw UnsupportedLocaleError(locale.toString());
    return *table;
}

const AppLocalizations& AppLocalizations::lookup(QStringView languageCode)
{
    if (const AppLocalizations* table = languageTable(SupportedLocales::resolve(languageCode)))
        return *table;
    // The English table must exist, as its pointer is used unchecked.
    return *languageTable(u"en");
}

const AppLocalizations* AppLocalizations::of(const QObject* context)
{
    for (const QObject* object = context; object; object = object->parent()) {
        const QWindow* window = qobject_cast<const QWindow*>(object);
        // An item not yet in a window yields null here, so the walk goes on to its parent.
        if (!window) {
            if (const auto* item = qobject_cast<const QQuickItem*>(object))
                window = item->window();
        }
        if (window) {
            const QVariant locale = window->property(localeProperty);
            // The first window found decides: without a locale on it the answer is nullptr, and no
            // further parent is asked.
            return locale.isValid() ? &lookup(locale.toString()) : nullptr;
        }
    }
    return nullptr;
}

QString AppLocalizations::supportEmail()
{
    return AppConfig::supportEmail();
}

QString AppLocalizations::localeName() const
{
    return table_.localeName.toString();
}

QString AppLocalizations::text(int index) const
{
    // The tables are static data: the text shares it instead of copying it.
    const QStringView text = table_.texts[index];
    // The table's data must outlive each text handed out, and index must lie within the table, as
    // it is not checked.
    return QString::fromRawData(text.data(), text.size());
}

QString AppLocalizations::compose(int templateIndex, std::initializer_list<QString> arguments) const
{
    const l10n::MessageTemplate& message = table_.templates[templateIndex];
    const QString* argument = arguments.begin();
    QString out;
    for (int i = 0; i < message.count; ++i) {
        const l10n::MessagePiece& piece = message.pieces[i];
        // A negative argument marks fixed text, any other value is a position in arguments. A
        // piece for argument 0 followed by the literal " devices" gives "3 devices" for {"3"}; a
        // position past the end adds nothing.
        if (piece.argument < 0)
            out += piece.literal;
        else if (piece.argument < int(arguments.size()))
            out += argument[piece.argument];
    }
    return out;
}

} // namespace tavlimo
