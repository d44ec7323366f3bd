#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// GoogleTest prints these as their text instead of a dump of their storage.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* out) { *out << "0x" << bytes.toHex().toStdString(); }
