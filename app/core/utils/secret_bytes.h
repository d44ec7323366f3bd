#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <memory>

namespace tavlimo {

// Key material, passwords and derived secrets: one owner (move-only), overwritten with zeros
// when it is released or wiped, never shared through Qt's implicit sharing. Copies are explicit.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    static SecretBytes copyOf(QByteArrayView bytes);
    SecretBytes clone() const { return copyOf(view()); }

    unsigned char* data() { return data_.get(); }
    const unsigned char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    // A view without a copy, valid while this object lives and is not wiped.
    QByteArrayView view() const;

    // Zeroes the bytes and releases them; the object is then empty.
    void wipe();

    // Constant-time equality of two secrets of the same length.
    bool equals(const SecretBytes& other) const;

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t size_ = 0;
};

// Overwrites a plain buffer that held a secret (a JSON text with keys in it, a copy a library
// handed back) before it is released.
void wipeBytes(QByteArray& bytes);
void wipeText(QString& text);

} // namespace tavlimo
