#pragma once

#include <QByteArrayView>
#include <QString>

// Which clipboard content the engine accepts at all, in either direction: what it captures,
// sends, receives, downloads and writes. The host checks images more deeply (chunk CRCs, every
// animation chunk, decoding) before it reads or writes one.
namespace tavlimo::clipboard {

inline constexpr qsizetype kMaxClipboardTextBytes = 262'144;
inline constexpr qsizetype kMinClipboardImageBytes = 33;
inline constexpr qsizetype kMaxClipboardImageBytes = 20'970'496;
inline constexpr quint32 kMaxClipboardImageSide = 8192;
inline constexpr quint64 kMaxClipboardImagePixels = 16'000'000;

// The eight bytes of the PNG signature.
bool isClipboardPng(QByteArrayView bytes);

// Text of at most 262,144 bytes of strict UTF-8 ("clipboard_text_limit", "invalid UTF-8"), or a
// static PNG within the size limits ("clipboard_image_invalid", "clipboard_image_limit",
// "clipboard_image_animated"); every other content type is "clipboard_image_invalid". Raises
// StateError, or ProtocolError for malformed text.
void validateClipboardContent(const QString& contentType, QByteArrayView bytes);

} // namespace tavlimo::clipboard
