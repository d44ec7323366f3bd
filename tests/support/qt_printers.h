#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// GoogleTest prints a failing QString as its text instead of a row of 2-byte objects.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// And a QByteArray as hexadecimal.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) { *out << "0x" << bytes.toHex().toStdString(); }
