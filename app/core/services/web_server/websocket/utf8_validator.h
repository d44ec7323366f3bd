#pragma once

#include <QtGlobal>

namespace tavlimo {

// Checks that bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) as they arrive, so that a text message split over frames and reads is judged
// without being put together first, and a bad byte is caught where it stands. Runs of ASCII,
// which is all a file chunk's JSON is, are passed a word at a time.
class Utf8Validator {
public:
    // False once the bytes so far cannot begin any valid text; stays false until reset().
    bool feed(const char* data, qsizetype length);
    // True when everything fed is valid and no character is left unfinished.
    bool isComplete() const { return !failed_ && remaining_ == 0; }
    void reset();

    static bool isValid(const char* data, qsizetype length);

private:
    bool failed_ = false;
    // Continuation bytes the current character still needs, and the range the next one must
    // fall in (narrower after the lead bytes that allow overlong or surrogate forms).
    int remaining_ = 0;
    unsigned char lower_ = 0x80;
    unsigned char upper_ = 0xBF;
};

} // namespace tavlimo
