#pragma once

#include <QString>

#include <ostream>

// GoogleTest prints a failing QString as its text instead of a row of 2-byte objects.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
