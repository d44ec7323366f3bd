#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tavlimo {

// The modules of a QR code: byte mode, error-correction level L, the smallest version that
// holds the text.
class QrMatrix {
public:
    // None when the text is empty or does not fit any version.
    static std::optional<QrMatrix> encode(const QString& text);

    int size() const { return size_; }
    bool dark(int x, int y) const { return modules_[size_t(y * size_ + x)]; }
    // The module belongs to one of the three 7 × 7 finder patterns in the corners.
    bool inFinderPattern(int x, int y) const;

private:
    QrMatrix(int size, std::vector<bool> modules) : size_(size), modules_(std::move(modules)) {}

    int size_;
    std::vector<bool> modules_;
};

} // namespace tavlimo
