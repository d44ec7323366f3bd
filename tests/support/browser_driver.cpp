/*
 * Runs a node script as a child process and trades single lines with it: the script's stdout
 * carries its steps, its stdin the test's answers. Stderr is gathered apart for diagnostics, as
 * the event loop delivers it.
 */
#include "tests/support/browser_driver.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTest>

namespace tavlimo::test {

std::optional<QString> BrowserDriver::unavailable()
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/chromium"))
        || !QFileInfo::exists(QStringLiteral(TAVLIMO_SOURCE_DIR "/web/node_modules/playwright-core")))
        return QStringLiteral("Chromium or web/node_modules missing (scripts/install-deps installs both)");
    return std::nullopt;
}

BrowserDriver::BrowserDriver(const QString& script, const QStringList& arguments)
{
    process_.setProgram(QStringLiteral("node"));
    process_.setArguments(QStringList{script} + arguments);
    process_.setWorkingDirectory(QStringLiteral(TAVLIMO_SOURCE_DIR "/web"));
    // Merged channels would let console text slip between the lines that nextLine returns.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&process_, &QProcess::readyReadStandardError,
                     [this] { stderr_ += QString::fromUtf8(process_.readAllStandardError()); });
    process_.start();
}

BrowserDriver::~BrowserDriver()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString BrowserDriver::nextLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // A complete line already buffered is returned even after the script has ended or the deadline
    // has passed. The deadline covers the whole wait, not each 20 ms turn.
    while (!process_.canReadLine()) {
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
            return QStringLiteral("FAIL no answer from the driver");
        QTest::qWait(20);
    }
    return QString::fromUtf8(process_.readLine()).trimmed();
}

void BrowserDriver::send(const QString& line)
{
    // The newline ends the message for a reader that works line by line, so the text itself should
    // hold none.
    process_.write((line + u'\n').toUtf8());
}

} // namespace tavlimo::test
