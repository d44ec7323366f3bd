/*
 * Collects the body of a network reply under a size cap and a time limit. Signals of the reply
 * drive it: the head may tighten the cap or end the exchange, arriving data is moved into one
 * buffer, and the finish stops the timer and drains the rest. Passing either limit sets a flag and
 * aborts the reply.
 */
#include "app/core/utils/reply_watch.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace tavlimo {

namespace {

// What Qt's network thread may take off the socket ahead of our reads: without a limit it reads
// as fast as the peer sends and queues everything for the event loop, whatever the cap says.
constexpr qint64 kReadAheadBytes = 64 * 1024;

} // namespace

ReplyWatch::ReplyWatch(QNetworkReply* reply, Clock& clock, Limits limits)
    : reply_(reply)
    , clock_(clock)
    , limits_(limits)
{
    // One byte above a small cap lets an oversized body show itself: a cap of 1000 gives a buffer
    // of 1001, a cap of 1 MiB gives 65536.
    reply->setReadBufferSize(std::min(limits_.maxBodyBytes + 1, kReadAheadBytes));
    if (limits_.perStage)
        connect(reply, &QNetworkReply::requestSent, this, [this] { arm(); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (limits_.perStage)
            arm();
        onHead();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] { readAvailable(); });
    connect(reply, &QNetworkReply::finished, this, [this] {
        timer_.reset();
        readAvailable();
    });
    arm();
}

ReplyWatch::~ReplyWatch() = default;

void ReplyWatch::arm()
{
    timer_ = clock_.schedule(limits_.timeout, [this] {
        timedOut_ = true;
        if (reply_)
            reply_->abort();
    });
}

void ReplyWatch::onHead()
{
    if (!reply_)
        return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply without an HTTP status reads as 0 and so gets the error cap too.
    if (limits_.maxErrorBodyBytes > 0 && (status < 200 || status > 299)) {
        limits_.maxBodyBytes = limits_.maxErrorBodyBytes;
        reply_->setReadBufferSize(std::min(limits_.maxBodyBytes + 1, kReadAheadBytes));
    }
    const QVariant announced = reply_->header(QNetworkRequest::ContentLengthHeader);
    // Without an announced length, only the count in readAvailable() enforces the cap.
    if (!announced.isValid())
        return;
    const qint64 length = announced.toLongLong();
    if (length > limits_.maxBodyBytes)
        refuse();
    else if (length > body_.capacity())
        body_.reserve(length);
}

void ReplyWatch::refuse()
{
    // Set before abort(), which can emit finished and so re-enter readAvailable(); the flag keeps
    // that call from reading.
    tooLarge_ = true;
    body_ = QByteArray();
    reply_->abort();
}

void ReplyWatch::readAvailable()
{
    while (reply_ && !tooLarge_ && reply_->bytesAvailable() > 0) {
        const qint64 available = reply_->bytesAvailable();
        // Checked before the buffer grows. With a cap of 100 and 90 bytes held, 10 more are taken
        // and 11 are refused.
        if (body_.size() + available > limits_.maxBodyBytes) {
            refuse();
            return;
        }
        const qsizetype start = body_.size();
        body_.resize(start + available);
        const qint64 read = reply_->read(body_.data() + start, available);
        // Drops the part that read() did not fill; an error result of -1 counts as 0 bytes.
        body_.resize(start + std::max<qint64>(read, 0));
        if (read <= 0)
            return;
    }
}

} // namespace tavlimo
