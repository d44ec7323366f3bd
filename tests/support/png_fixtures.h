#pragma once

#include <QByteArray>

// PNG files for the clipboard's image rules: real, decodable images, and files put together
// chunk by chunk to break one rule at a time.
namespace tavlimo::test {

// A decodable one-bit PNG of that size.
QByteArray testPng(int width, int height);
// One chunk: length, type, data and the CRC-32 of type and data.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data);
// Signature, a header chunk of that size and IEND, without image data: big sizes cost nothing.
QByteArray pngHeaderOnly(quint32 width, quint32 height);
// The file with `chunk` inserted right after its header chunk.
QByteArray withChunkAfterHeader(const QByteArray& png, const QByteArray& chunk);

} // namespace tavlimo::test
