#pragma once

#include "app/core/utils/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tavlimo {

// One entry of the maker's app directory.
struct OrvantaApp {
    static constexpr qint64 kDefaultSort = 999;

    QString id;
    QString name;
    std::optional<QString> website;
    QStringList platforms;
    qint64 sort = kDefaultSort;
    std::optional<QString> iconUrl;
    std::optional<QString> tagline;

    // True for the entries of the built-in list, whose icons ship with the application.
    bool hasBundledIcon() const;
    // The bundled icon's asset path ("assets/images/apps/<id>.png").
    QString assetPath() const;

    // Throws RecordFormatError when a required text is missing, an optional text holds another
    // type, "platforms" is not a list or "sort" is not a finite number.
    static OrvantaApp fromJson(const Json& map);

    // The list the application carries for when neither the service nor a cached copy answers.
    static const QList<OrvantaApp>& builtInList();
};

} // namespace tavlimo
