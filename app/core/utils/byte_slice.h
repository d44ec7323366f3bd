#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tavlimo {

// A stretch of an implicitly shared byte array, such as one member's text inside a frame: copies
// share the bytes instead of copying them, and the array lives as long as any slice of it.
class ByteSlice {
public:
    ByteSlice() = default;
    // The whole of `bytes`.
    // NOLINTNEXTLINE(google-explicit-constructor): an array is a slice of itself.
    ByteSlice(QByteArray bytes) : owner_(std::move(bytes)), length_(owner_.size()) {}
    // `length` bytes of `owner` from `offset`, which must lie inside it.
    ByteSlice(QByteArray owner, qsizetype offset, qsizetype length)
        : owner_(std::move(owner)), offset_(offset), length_(length)
    {
    }

    QByteArrayView view() const { return QByteArrayView(owner_.constData() + offset_, length_); }
    qsizetype size() const { return length_; }
    bool isEmpty() const { return length_ == 0; }
    // The bytes as an array of their own: shared when the slice is the whole array, else copied.
    QByteArray toByteArray() const
    {
        return offset_ == 0 && length_ == owner_.size() ? owner_ : view().toByteArray();
    }

private:
    QByteArray owner_;
    qsizetype offset_ = 0;
    qsizetype length_ = 0;
};

} // namespace tavlimo
