#pragma once

#include <QString>

#include <stdexcept>

namespace tavlimo {

// A direct lookup of a locale whose language the application does not speak. The root view
// never meets it: every path that picks a language settles on a supported one first.
class UnsupportedLocaleError : public std::runtime_error {
public:
    explicit UnsupportedLocaleError(const QString& locale);
};

} // namespace tavlimo
