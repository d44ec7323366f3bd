#pragma once

#include <QString>

namespace tavlimo {

// The application's own folders below the user's data and cache folders, named by the
// application alone (~/.local/share/Tavlimo, ~/.cache/Tavlimo). Versions before named them by
// organisation and application both (~/.local/share/Tavlimo/Tavlimo), one level deeper.
class ApplicationFolders {
public:
    // The organisation that older versions set, which put their folders one level deeper.
    static inline const QString kLegacyOrganisation = QStringLiteral("Tavlimo");

    // At start-up: what an older version kept moves into this version's data and cache folders,
    // and they and everything in them become private to the user. Failures are logged and
    // start-up goes on: a folder that stays where it was loses nothing.
    static void settle();
    // What `legacy` holds moves into `folder` entry by entry. An entry that both hold stays in
    // `legacy` (folders of one name are merged the same way), so nothing is replaced; `legacy`
    // is removed once it is empty. Raises std::runtime_error when an entry cannot be moved.
    static void moveInto(const QString& legacy, const QString& folder);
};

} // namespace tavlimo
