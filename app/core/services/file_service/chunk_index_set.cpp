/*
 * Pairs a list, which holds the order, with a map from each index to its list node. Both must
 * change together, or a stored iterator would dangle.
 */
#include "app/core/services/file_service/chunk_index_set.h"

namespace tavlimo {

bool ChunkIndexSet::insert(qint64 index)
{
    if (contains(index))
        return false;
    order_.push_back(index);
    // List iterators survive other insertions and removals, so this one stays good until its own
    // node is erased.
    positions_.emplace(index, std::prev(order_.end()));
    return true;
}

bool ChunkIndexSet::remove(qint64 index)
{
    const auto it = positions_.find(index);
    if (it == positions_.end())
        return false;
    // The node goes first, while the map entry still holds its iterator.
    order_.erase(it->second);
    positions_.erase(it);
    return true;
}

void ChunkIndexSet::clear()
{
    order_.clear();
    positions_.clear();
}

std::optional<qint64> ChunkIndexSet::takeFirst()
{
    if (order_.empty())
        return std::nullopt;
    const qint64 index = order_.front();
    remove(index);
    return index;
}

QList<qint64> ChunkIndexSet::toList() const
{
    return QList<qint64>(order_.begin(), order_.end());
}

QList<qint64> ChunkIndexSet::first(qsizetype count) const
{
    QList<qint64> oldest;
    for (auto it = order_.begin(); it != order_.end() && oldest.size() < count; ++it)
        oldest.append(*it);
    return oldest;
}

} // namespace tavlimo
