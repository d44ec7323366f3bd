#pragma once

#include <QList>
#include <QtGlobal>

#include <list>
#include <optional>
#include <unordered_map>

namespace tavlimo {

// A set of chunk indexes that remembers the order they were added in: the send loop takes the
// oldest pending chunk first and resends timed-out ones at the end. Every operation is O(1).
class ChunkIndexSet {
public:
    // False when the index was already there (its place stays).
    bool insert(qint64 index);
    bool remove(qint64 index);
    bool contains(qint64 index) const { return positions_.count(index) != 0; }
    qsizetype size() const { return qsizetype(order_.size()); }
    bool isEmpty() const { return order_.empty(); }
    void clear();
    // The oldest member, taken out; nullopt when empty.
    std::optional<qint64> takeFirst();
    QList<qint64> toList() const;
    // The oldest `count` members (fewer when the set is smaller), oldest first.
    QList<qint64> first(qsizetype count) const;

private:
    std::list<qint64> order_;
    std::unordered_map<qint64, std::list<qint64>::iterator> positions_;
};

} // namespace tavlimo
