#pragma once

#include <QStringView>

namespace tavlimo::l10n {

// A run of a text with arguments: a literal, or the argument put in at that place.
struct MessagePiece {
    QStringView literal;
    // Index of the argument, or -1 for a literal.
    int argument = -1;
};

struct MessageTemplate {
    const MessagePiece* pieces;
    int count;
};

// The constant texts of one language, as the code generator lays them out from the message
// table: one text per message without arguments, one template per message with arguments
// (two, "one" then "other", for a message with plural forms), both in the table's order.
struct MessageTable {
    QStringView localeName;
    const QStringView* texts;
    const MessageTemplate* templates;
};

} // namespace tavlimo::l10n
