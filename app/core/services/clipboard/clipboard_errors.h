#pragma once

#include <QString>

#include <stdexcept>

namespace tavlimo::clipboard {

// The typed failures of clipboard sync. Only the clipboard controller turns them into a status;
// everything below it raises them and logs nothing.

// A failure that carries one short English message; the message is part of the behaviour
// (callers and tests compare it).
class MessageError : public std::runtime_error {
public:
    explicit MessageError(const QString& message);
    const QString& message() const { return message_; }

private:
    QString message_;
};

// Malformed input: a protocol object, a relay reply or a stored record broke a rule.
class ProtocolError : public MessageError {
public:
    using MessageError::MessageError;
};

// An AEAD or signature primitive refused its input: a ciphertext that does not authenticate, or
// a key or nonce of the wrong size. Never a protocol error, so callers can tell forgery from form.
class CryptoError : public MessageError {
public:
    using MessageError::MessageError;
};

// An operation that the current state does not allow ("Cursor conflict", "unknown_device" …).
class StateError : public MessageError {
public:
    using MessageError::MessageError;
};

// A required facility of this machine is missing or does not work; clipboard sync cannot start.
class UnsupportedPlatformError : public MessageError {
public:
    using MessageError::MessageError;
};

// A relay call that did not succeed: the HTTP status (0 without an HTTP answer) and a
// lower_snake code.
class ClipboardApiException : public std::runtime_error {
public:
    ClipboardApiException(int status, QString code);
    int status() const { return status_; }
    const QString& code() const { return code_; }

private:
    int status_;
    QString code_;
};

// A local refusal of what the relay reports ("watermark_regression", "user_key_mismatch",
// "key_envelope_invalid", "unlock_required").
class ClipboardLocalError : public std::runtime_error {
public:
    explicit ClipboardLocalError(QString code);
    const QString& code() const { return code_; }

private:
    QString code_;
};

// Every failure of the clipboard identity's keychain record, whatever its cause: the cause is
// deliberately not carried, so nothing about the keychain or the record leaks out.
class ClipboardIdentityUnavailable : public std::runtime_error {
public:
    ClipboardIdentityUnavailable();
};

// A call to the host's clipboard that failed: the host answered with an error (its code, such as
// "clipboard_owned_clear_failed"), or nothing answers the channel ("not_implemented").
class ClipboardPlatformError : public std::runtime_error {
public:
    explicit ClipboardPlatformError(QString code);
    const QString& code() const { return code_; }

private:
    QString code_;
};

} // namespace tavlimo::clipboard
