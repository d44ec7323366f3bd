/*
 * Reads chunks of an opened file, seals each once per key and encodes the results as message
 * texts. open must come first; prepare may then start a chunk on a worker, and take hands out that
 * result or makes the chunk itself. Both gather the inputs with makingOf and run the same make,
 * which shares nothing but the read-only source. make reports failures as values, and unwrap turns
 * them into exceptions on the side of the caller of take.
 */
#include "app/core/services/file_service/chunk_preparer.h"

#include "app/core/services/crypto_service.h"
#include "app/core/services/file_service/file_chunk.h"
#include "app/core/utils/async.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tavlimo {

// The copied file, read by several workers at once (each read names its place) and closed when
// the last making that reads it is done.
class ChunkPreparer::Source {
public:
    // Takes over the descriptor. Copying is disabled because two owners would close it twice.
    explicit Source(int descriptor) : descriptor_(descriptor) {}
    ~Source() { ::close(descriptor_); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// Everything the making of one chunk needs, so that it can run on any thread.
struct ChunkPreparer::Making {
    // Shared ownership keeps the file open while a worker reads, even if the preparer opens
    // another file or is destroyed.
    std::shared_ptr<const Source> source;
    qint64 index = 0;
    qint64 offset = 0;
    qint64 length = 0;
    bool isLast = false;
    TransferParties parties;
    QDateTime builtAt;
    QStringList keys;
    // One per key for a chunk sealed on a worker; empty for one sealed on the event loop.
    std::vector<PeerChunkSealer> sealers;
};

ChunkPreparer::ChunkPreparer(const CryptoService& crypto, ChunkGeometry geometry, TransferParties parties,
                             const Clock& clock, Logger logger)
    : crypto_(crypto), geometry_(geometry), parties_(std::move(parties)), clock_(clock), logger_(std::move(logger))
{
}

ChunkPreparer::~ChunkPreparer() = default;

// Throws when the file cannot be opened, leaving the previous source in place. Makings already
// under way keep reading the source they started with.
void ChunkPreparer::open(const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw std::runtime_error("cannot open " + path.toStdString() + ": " + std::strerror(errno));
    source_ = std::make_shared<const Source>(descriptor);
}

// Collects the inputs on the caller's side, so the worker needs neither the crypto service nor the
// clock. Returns null when sealers are wanted and some key has none; throws if open has not
// succeeded.
std::shared_ptr<const ChunkPreparer::Making> ChunkPreparer::makingOf(qint64 index, const QStringList& keys,
                                                                     bool withSealers) const
{
    if (!source_)
        throw std::logic_error("the copied file is not open");
    auto making = std::make_shared<Making>();
    making->source = source_;
    making->index = index;
    making->offset = geometry_.offsetOf(index);
    making->length = geometry_.lengthOf(index);
    making->isLast = geometry_.isLast(index);
    making->parties = parties_;
    making->builtAt = clock_.now().toUTC();
    making->keys = keys;
    if (withSealers) {
        for (const QString& key : keys) {
            auto sealer = crypto_.chunkSealerForPeer(key);
            if (!sealer)
                return nullptr;
            // Pushed in the order of keys, because make picks the sealer by the key's position.
            making->sealers.push_back(std::move(*sealer));
        }
    }
    return making;
}

QFuture<ChunkPreparer::Made> ChunkPreparer::startOnWorker(std::shared_ptr<const Making> making) const
{
    // The lambda shares ownership of the making, so its inputs live until the worker is done.
    return runInWorker([making = std::move(making)] {
        return make(*making, [&making](int key, const QByteArray& bytes) { return making->sealers[size_t(key)].seal(bytes); });
    });
}

// Starts a chunk early so that take may find it finished. Calling it again with the same keys
// keeps the running work; other keys replace it.
void ChunkPreparer::prepare(qint64 index, const QStringList& keys)
{
    if (!isMadeOnWorker(index))
        return;
    if (const auto it = ahead_.find(index); it != ahead_.end() && it->second.keys == keys)
        return;
    // A key that cannot seal is left to take(), which says so where the chunk is sent.
    if (auto making = makingOf(index, keys, true))
        ahead_[index] = Ahead{keys, startOnWorker(std::move(making))};
}

// Drops chunks made ahead that are no longer wanted. Dropping a future does not stop its worker;
// that result is just discarded.
void ChunkPreparer::forgetUnless(const std::function<bool(qint64)>& wanted)
{
    std::erase_if(ahead_, [&](const auto& entry) { return !wanted(entry.first); });
}

// Keys are taken by value because the coroutine may outlive the caller's list. The preparer must
// outlive the wait, since unwrap reads its members afterwards.
QCoro::Task<ChunkPreparer::Chunk> ChunkPreparer::take(qint64 index, QStringList keys)
{
    std::optional<QFuture<Made>> pending;
    if (const auto it = ahead_.find(index); it != ahead_.end()) {
        // Made for other keys (a connection came or went meanwhile), it is of no use.
        if (it->second.keys == keys)
            pending = std::move(it->second.made);
        // Removed before the await, so each chunk made ahead is handed out once; taking the index
        // again makes it anew.
        ahead_.erase(it);
    }
    if (!pending) {
        const bool onWorker = isMadeOnWorker(index);
        const auto making = makingOf(index, keys, onWorker);
        // Null means a key without a sealer; it goes through unwrap so that it is logged and
        // thrown like any other sealing failure.
        if (!making)
            co_return unwrap(Made{Made::Failure::sealing, {}, {}}, index);
        if (!onWorker) {
            // Made right here without suspending; the making has no sealers, so each key is sealed
            // through the crypto service.
            co_return unwrap(make(*making,
                                  [this, &making](int key, const QByteArray& bytes) {
                                      return crypto_.encryptBinaryRawWithPeerKey(making->keys[key], bytes);
                                  }),
                             index);
        }
        pending = startOnWorker(making);
    }
    // Named before it is awaited: g++ 12 destroys temporaries of a co_await expression twice.
    QFuture<Made> making = std::move(*pending);
    Made made = co_await making;
    co_return unwrap(std::move(made), index);
}

// Reads the chunk once, then seals and encodes it for each key in turn. Failures are returned, not
// thrown, so that the caller's side can word and log them.
ChunkPreparer::Made ChunkPreparer::make(const Making& making, const Sealing& seal)
{
    Made made;
    // Left unfilled, as the bytes are used only after the loop has read the full length.
    QByteArray bytes(making.length, Qt::Uninitialized);
    qint64 got = 0;
    // pread may return less than asked. Each round continues at offset + got: for 10 bytes at 100,
    // a read of 4 is followed by one of 6 at 104.
    while (got < making.length) {
        const ssize_t n = ::pread(making.source->descriptor(), bytes.data() + got, std::size_t(making.length - got),
                                  off_t(making.offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            made.failure = Made::Failure::unreadable;
            made.reason = QString::fromLocal8Bit(std::strerror(errno));
            return made;
        }
        // End of file before the full length; the checks below tell an empty read from a partial
        // one.
        if (n == 0)
            break;
        got += n;
    }
    if (got == 0) {
        made.failure = Made::Failure::nothingRead;
        return made;
    }
    if (got != making.length) {
        made.failure = Made::Failure::shortRead;
        return made;
    }
    made.chunk.index = making.index;
    made.chunk.keys = making.keys;
    for (int key = 0; key < making.keys.size(); ++key) {
        // One key that fails ends the whole chunk, so a successful result has exactly one text per
        // key, in key order.
        std::optional<PeerEncryptedBytes> sealed = seal(key, bytes);
        if (!sealed) {
            made.failure = Made::Failure::sealing;
            return made;
        }
        const ChunkEncodeInput input{bytes,         std::move(sealed->ciphertext), std::move(sealed->nonce),
                                     making.index,  making.length,                 making.offset,
                                     making.isLast, making.parties,                making.builtAt};
        EncodedChunk encoded = transfer_messages::encodeChunkInBackground(input);
        // Every key's text sums the same bytes; the first one's sum is the chunk's.
        if (key == 0)
            made.chunk.checksum = encoded.checksum;
        made.chunk.texts.append(std::move(encoded.jsonText));
    }
    return made;
}

// Runs after the work is finished, on the side of take. Only a sealing failure leaves the switch,
// to be logged before it is thrown.
ChunkPreparer::Chunk ChunkPreparer::unwrap(Made made, qint64 index) const
{
    switch (made.failure) {
    case Made::Failure::none:
        return std::move(made.chunk);
    case Made::Failure::unreadable:
        throw std::runtime_error(made.reason.toStdString());
    case Made::Failure::nothingRead:
        throw std::logic_error(QStringLiteral("读取到空块: %1").arg(index).toStdString());
    case Made::Failure::shortRead:
        throw std::runtime_error(QStringLiteral("读取到不完整的块: %1").arg(index).toStdString());
    case Made::Failure::sealing:
        break;
    }
    logger_.severe(QStringLiteral("加密文件块失败: transferId=%1, chunkIndex=%2").arg(parties_.transferId).arg(index));
    throw std::runtime_error("Failed to encrypt file chunk");
}

} // namespace tavlimo
