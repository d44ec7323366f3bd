#pragma once

#include "app/core/services/file_service/chunk_geometry.h"
#include "app/core/services/file_service/file_transfer_messages.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavlimo {

class CryptoService;
struct PeerEncryptedBytes;

// The chunks of one send, made ready ahead of the wire: while earlier chunks are in flight, the
// next ones are read from the copied file, summed, sealed for every key the receiving device
// presented and written into their "encrypted_file_chunk" texts on workers, so that sending a
// chunk is only writing it. Each making seals afresh, under new nonces: a chunk sent again is
// made again. A small chunk is made when it is taken, on the event loop, where it costs less
// than the hop to a worker.
class ChunkPreparer {
public:
    // One chunk ready to go: the checksum of its plain bytes and one text per key, in the order
    // of the keys it was made for.
    struct Chunk {
        qint64 index = 0;
        QString checksum;
        QStringList keys;
        QList<QByteArray> texts;
    };

    // From this size a chunk is made on a worker.
    static constexpr qint64 kWorkerMinBytes = 256 * 1024;

    ChunkPreparer(const CryptoService& crypto, ChunkGeometry geometry, TransferParties parties, const Clock& clock,
                  Logger logger);
    ~ChunkPreparer();
    ChunkPreparer(const ChunkPreparer&) = delete;
    ChunkPreparer& operator=(const ChunkPreparer&) = delete;

    // Opens the copied file, which serves every chunk of the send. Raises std::runtime_error.
    void open(const QString& path);

    // Starts making chunk `index` for `keys` on a worker, unless it is being made for them
    // already or is small.
    void prepare(qint64 index, const QStringList& keys);
    // Chunk `index` for exactly `keys`: the one made ahead, else one made now. With no keys it
    // is only read. Raises what its making ran into, after the log line that goes with it: a
    // file that cannot be read or ends early, a sealing that failed.
    QCoro::Task<Chunk> take(qint64 index, QStringList keys);
    // Drops what was made ahead for chunks that `wanted` no longer asks for.
    void forgetUnless(const std::function<bool(qint64 index)>& wanted);
    qsizetype madeAhead() const { return qsizetype(ahead_.size()); }

private:
    struct Making;
    // What a making gives: the chunk, or why there is none.
    struct Made {
        enum class Failure { none, unreadable, nothingRead, shortRead, sealing };

        Failure failure = Failure::none;
        QString reason;
        Chunk chunk;
    };
    struct Ahead {
        QStringList keys;
        QFuture<Made> made;
    };
    class Source;

    using Sealing = std::function<std::optional<PeerEncryptedBytes>(int keyIndex, const QByteArray& bytes)>;

    bool isMadeOnWorker(qint64 index) const { return geometry_.lengthOf(index) >= kWorkerMinBytes; }
    // The work of one chunk, ready to run on any thread; with `withSealers` it brings a sealer of
    // its own for each key. Null (logged by the key service) when a key cannot seal.
    std::shared_ptr<const Making> makingOf(qint64 index, const QStringList& keys, bool withSealers) const;
    QFuture<Made> startOnWorker(std::shared_ptr<const Making> making) const;
    static Made make(const Making& making, const Sealing& seal);
    // The chunk, or the failure raised after its log line.
    Chunk unwrap(Made made, qint64 index) const;

    const CryptoService& crypto_;
    ChunkGeometry geometry_;
    TransferParties parties_;
    const Clock& clock_;
    Logger logger_;
    std::shared_ptr<const Source> source_;
    std::map<qint64, Ahead> ahead_;
};

} // namespace tavlimo
