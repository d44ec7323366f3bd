/*
 * Chooses between the "one" and "other" text form: a count of 1 is settled at once, while other
 * counts go to ICU rules cached per language behind a mutex.
 */
#include "app/l10n/plural_rule.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <memory>

namespace tavlimo::l10n {

namespace {

// ICU builds a language's rules from its data files; do that once per language.
const icu::PluralRules* rulesFor(QStringView language)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<icu::PluralRules>> cache;
    const QMutexLocker lock(&mutex);
    const QString key = language.toString();
    auto found = cache.constFind(key);
    if (found == cache.constEnd()) {
        UErrorCode status = U_ZERO_ERROR;
        std::shared_ptr<icu::PluralRules> rules(
            icu::PluralRules::forLocale(icu::Locale(key.toLatin1().constData()), status));
        // A failed build is cached as a null pointer, so it is not tried again and selectsOne then
        // answers true for 1 alone.
        if (U_FAILURE(status))
            rules.reset();
        found = cache.insert(key, rules);
    }
    // The pointer outlives the lock because entries are neither removed nor replaced, and the
    // rules stay put when the hash grows.
    return found->get();
}

} // namespace

bool PluralRule::selectsOne(QStringView language, int count)
{
    if (count == 1)
        return true;
    const icu::PluralRules* rules = rulesFor(language);
    return rules && rules->select(int32_t(count)) == icu::UnicodeString(u"one");
}

} // namespace tavlimo::l10n
