#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <string>

namespace tavlimo::clipboard {

// The one reader of JSON that comes from the relay or out of a decrypted body. It accepts only
// null, true, false, strings, lists and objects (no numbers, no duplicate keys, no lone
// surrogates), reads in one forward pass, and bounds both the text and the nesting, so no reply
// can make it work or recurse without limit. One instance parses one text once.
class StrictJson {
public:
    static constexpr qsizetype kMaxLength = 8'388'608; // UTF-16 code units
    static constexpr int kMaxDepth = 64;

    // Raises "JSON size limit" for a longer text, before any parsing.
    explicit StrictJson(QString text);
    // Wipes the text it holds alone (a decrypted body may have been in it).
    ~StrictJson();
    StrictJson(const StrictJson&) = delete;
    StrictJson& operator=(const StrictJson&) = delete;

    Json parse();

private:
    Json readValue();
    Json readObject();
    Json readArray();
    std::string readString();
    void skipWhitespace();
    bool atEnd() const { return position_ >= text_.size(); }
    char16_t peek() const { return text_.at(position_).unicode(); }

    QString text_;
    qsizetype position_ = 0;
    int depth_ = 0;
};

} // namespace tavlimo::clipboard
