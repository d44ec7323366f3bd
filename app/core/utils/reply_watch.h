#pragma once

#include "app/core/utils/clock.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <memory>

namespace tavlimo {

// Watches one reply from a remote service so that the service can make us neither wait nor hold
// memory without bound: the body is read and counted as it arrives, and the reply is aborted the
// moment it passes the cap (an endless body costs the cap, not the time-out), or as soon as its
// head announces more than the cap, before any of the body is read; a body within the cap is read
// into one buffer, reserved once for the length the head announced. A time-out on the clock
// bounds the waiting. Either ends the reply, which then finishes at once.
//
// Created right after the request is sent, before the reply can have finished.
class ReplyWatch : public QObject {
public:
    struct Limits {
        qint64 maxBodyBytes = 0;
        Clock::Duration timeout {};
        // Each stage (sending the request, waiting for the head, reading the body) gets the whole
        // time-out anew; otherwise the time-out runs from the start to the end of the exchange.
        bool perStage = true;
        // The cap of an answer whose status is not 2xx, when it differs (0: the same cap): a
        // request may bound the answer it asked for more tightly than the error it may get.
        qint64 maxErrorBodyBytes = 0;
    };

    ReplyWatch(QNetworkReply* reply, Clock& clock, Limits limits);
    ~ReplyWatch() override;

    bool timedOut() const { return timedOut_; }
    // More than the cap arrived; the body read so far is dropped.
    bool tooLarge() const { return tooLarge_; }
    QByteArray takeBody() { return std::move(body_); }

private:
    void arm();
    void onHead();
    void refuse();
    void readAvailable();

    QPointer<QNetworkReply> reply_;
    Clock& clock_;
    Limits limits_;
    std::unique_ptr<ClockTimer> timer_;
    QByteArray body_;
    bool timedOut_ = false;
    bool tooLarge_ = false;
};

} // namespace tavlimo
