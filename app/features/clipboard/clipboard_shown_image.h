#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace tavlimo {

// Decrypted image bytes that a clipboard view shows, and the picture decoded from them. The
// view holds them only while the image may be seen: letting go drops the decoded picture and
// overwrites the bytes with zeros.
class ClipboardShownImage {
public:
    ClipboardShownImage() = default;
    ~ClipboardShownImage() { release(); }
    ClipboardShownImage(const ClipboardShownImage&) = delete;
    ClipboardShownImage& operator=(const ClipboardShownImage&) = delete;

    // Takes the bytes and decodes them, scaled to `width` pixels across when given.
    void hold(QByteArray bytes, std::optional<int> width = std::nullopt);
    void release();

    bool holdsBytes() const { return !bytes_.isEmpty(); }
    // Null when the bytes held are no picture.
    const QImage& picture() const { return picture_; }

private:
    QByteArray bytes_;
    QImage picture_;
};

} // namespace tavlimo
