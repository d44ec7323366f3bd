#pragma once

// The X server's clipboard as another program on the desktop uses it, through xclip.

#include <QProcess>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tavlimo::test {

class XclipClipboard {
public:
    XclipClipboard() = default;
    ~XclipClipboard();
    XclipClipboard(const XclipClipboard&) = delete;
    XclipClipboard& operator=(const XclipClipboard&) = delete;

    static bool available();
    // Copies the text as `xclip -selection clipboard` does from a shell; returns once xclip owns
    // the clipboard and serves it (in the foreground, so that it ends with this object).
    bool copy(const QString& text);
    // What a paste in another program gets: none when the clipboard holds no text.
    static std::optional<QString> paste();

private:
    std::vector<std::unique_ptr<QProcess>> servers_;
};

} // namespace tavlimo::test
