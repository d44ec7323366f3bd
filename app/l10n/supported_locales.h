#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace tavlimo {

// The languages the application speaks and how any locale name maps onto them.
class SupportedLocales {
public:
    // In the order the root view declares them: en, zh, ja, ko, es, fr, de, pt.
    static const QStringList& languages();

    // The language subtag of a locale name, lower-cased, a withdrawn subtag replaced by its
    // preferred value; script, region, encoding and modifier play no part: "zh_TW" and
    // "zh-Hant-TW" give "zh", "it_IT.UTF-8" gives "it", "iw" gives "he", "C" gives "c".
    static QString canonicalLanguageCode(QStringView locale);
    static bool isSupported(QStringView locale);
    // The supported language of a locale, English for every other one ("C", "POSIX", Italian …).
    static QString resolve(QStringView locale);
};

} // namespace tavlimo
