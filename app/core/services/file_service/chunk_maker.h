#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <variant>

namespace tavlimo {

// Why a chunk maker gives no bytes: a code of the caller's own and the words for its log; the
// receive storage hands it back without writing anything.
struct ChunkRefusal {
    int reason = 0;
    QString detail;
};

// What a chunk maker gives: the chunk's plain bytes, or its refusal.
using MadeChunk = std::variant<QByteArray, ChunkRefusal>;

// Makes a received chunk's plain bytes (opens its ciphertext and checks its sum) right before
// they are written, on the worker that writes them or on the event loop; it touches nothing
// shared.
using ChunkMaker = std::function<MadeChunk()>;

} // namespace tavlimo
