/*
 * Runs the xclip program for each operation. An X selection is served by its owner on request, so
 * a successful copy() leaves a process running in servers_ until another program takes the
 * clipboard or the destructor kills it; paste() runs one to its end and reads its output.
 */
#include "tests/support/xclip_clipboard.h"

#include "tests/support/wait_until.h"

#include <QStandardPaths>

namespace tavlimo::test {

XclipClipboard::~XclipClipboard()
{
    for (const auto& server : servers_) {
        server->kill();
        server->waitForFinished(5000);
    }
}

bool XclipClipboard::available() { return !QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty(); }

bool XclipClipboard::copy(const QString& text)
{
    auto xclip = std::make_unique<QProcess>();
    xclip->setProcessChannelMode(QProcess::MergedChannels);
    xclip->start(QStringLiteral("xclip"),
                 {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"), QStringLiteral("-quiet")});
    if (!xclip->waitForStarted(10'000))
        return false;
    xclip->write(text.toUtf8());
    // xclip reads its input to the end before it takes the clipboard.
    xclip->closeWriteChannel();
    QByteArray said;
    const bool serving = waitUntil([&] {
        said += xclip->readAll();
        return said.contains("Waiting for selection requests");
    }, 10'000);
    // Kept even when the wait ran out, so that the destructor ends it.
    servers_.push_back(std::move(xclip));
    return serving;
}

std::optional<QString> XclipClipboard::paste()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                                          QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
    // The clipboard's owner may be this very process: its event loop must run to answer.
    if (!waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10'000)) {
        xclip.kill();
        xclip.waitForFinished(5000);
        return std::nullopt;
    }
    // A failed run, such as one for a clipboard that offers no UTF8_STRING, gives none rather than
    // an empty text.
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

} // namespace tavlimo::test
