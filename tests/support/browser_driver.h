#pragma once

// A node script (tests/web/...) that drives Debian's Chromium for a test, speaking one line per
// step: the test reads its lines and answers through its stdin.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavlimo::test {

class BrowserDriver {
public:
    // Why a browser test cannot run here, or none when Chromium and playwright-core are there.
    static std::optional<QString> unavailable();

    // Starts `node <script> <arguments…>` in web/, where playwright-core is installed.
    BrowserDriver(const QString& script, const QStringList& arguments);
    ~BrowserDriver();
    BrowserDriver(const BrowserDriver&) = delete;
    BrowserDriver& operator=(const BrowserDriver&) = delete;

    // The next line of the script, waiting with the event loop running so servers in the test
    // process keep working; "FAIL no answer from the driver" when it ends or stays silent.
    QString nextLine(int timeoutMs = 60000);
    void send(const QString& line);
    // The end of what the script wrote to stderr (the page's console and frames).
    QString diagnostics() const { return stderr_.right(4000); }

private:
    QProcess process_;
    QString stderr_;
};

} // namespace tavlimo::test
