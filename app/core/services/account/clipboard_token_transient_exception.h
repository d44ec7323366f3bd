#pragma once

#include <QString>

#include <stdexcept>

namespace tavlimo {

// A temporary failure to obtain the clipboard-scoped token: the clipboard engine retries later
// instead of treating the account as unusable. Codes: "exchange_unavailable", "exchange_failed",
// "account_token_stale".
class ClipboardTokenTransientException : public std::runtime_error {
public:
    explicit ClipboardTokenTransientException(QString code)
        : std::runtime_error(("clipboard_token_transient:" + code).toStdString())
        , code_(std::move(code))
    {
    }

    const QString& code() const { return code_; }

private:
    QString code_;
};

} // namespace tavlimo
