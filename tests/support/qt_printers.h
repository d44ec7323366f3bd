#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <ostream>

// GoogleTest prints a failing QString as its text instead of a row of 2-byte objects.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// And a QByteArray as hexadecimal.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) { *out << "0x" << bytes.toHex().toStdString(); }

// And a QSize as width x height.
inline void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << " x " << size.height(); }
