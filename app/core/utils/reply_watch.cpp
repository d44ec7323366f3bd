#include "app/core/utils/reply_watch.h"

#include <QNetworkReply>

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
    reply->setReadBufferSize(kReadAheadBytes);
    if (limits_.perStage) {
        connect(reply, &QNetworkReply::requestSent, this, [this] { arm(); });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { arm(); });
    }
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

void ReplyWatch::readAvailable()
{
    while (reply_ && !tooLarge_ && reply_->bytesAvailable() > 0) {
        const QByteArray chunk = reply_->read(kReadAheadBytes);
        if (body_.size() + chunk.size() > limits_.maxBodyBytes) {
            tooLarge_ = true;
            body_.clear();
            reply_->abort();
            return;
        }
        body_.append(chunk);
    }
}

} // namespace tavlimo
