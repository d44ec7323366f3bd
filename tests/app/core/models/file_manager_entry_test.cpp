/*
 * Checks the stored form of a file entry and the values derived from it for display. One helper
 * builds an entry in which only size and path vary, since the size text comes from the first and
 * the file type from the second. Reading demands all six keys with exact types and a timestamp
 * within a fixed range.
 */
#include "app/core/models/file_manager_entry.h"
#include "app/core/models/record_json.h"

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

// The fixed local time makes the formatted date independent of the machine's zone.
FileManagerEntry entryOfSize(qint64 size, QString path = QStringLiteral("/docs/receive_files/t/a.bin"))
{
    return FileManagerEntry(QStringLiteral("id-1"), QStringLiteral("a.bin"), std::move(path), size,
        QDateTime(QDate(2024, 3, 7), QTime(9, 5, 30), Qt::LocalTime), false);
}

} // namespace

TEST(FileManagerEntry, RoundTripWritesMillisecondsInKeyOrder)
{
    const FileManagerEntry entry = entryOfSize(100);
    const Json map = entry.toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "name", "path", "size", "timestamp", "isSent" }));
    // The time is stored as a whole number of milliseconds, so date text such as "2024-03-07" is
    // refused on reading.
    EXPECT_TRUE(map["timestamp"].is_number_integer());
    EXPECT_EQ(FileManagerEntry::fromJson(map), entry);
}

TEST(FileManagerEntry, ReadingRequiresEveryKeyWithItsType)
{
    const Json good = entryOfSize(1).toJson();
    struct Case {
        const char* key;
        Json value; // null here means: remove the key
    };
    // Neither 0 for false nor "1" for a size is converted. The two long timestamps lie one
    // millisecond beyond 100,000,000 days either side of the epoch; the edge check below shows
    // that the upper limit itself is still accepted.
    const Case cases[] = {
        { "id", nullptr },
        { "name", 3 },
        { "path", nullptr },
        { "size", "1" },
        { "size", 1.5 },
        { "timestamp", "2024-03-07" },
        { "isSent", 0 },
        { "isSent", nullptr },
        { "timestamp", 8'640'000'000'000'001LL },
        { "timestamp", -8'640'000'000'000'001LL },
    };
    for (const auto& c : cases) {
        Json map = good;
        if (c.value.is_null())
            map.erase(c.key);
        else
            map[c.key] = c.value;
        EXPECT_THROW(FileManagerEntry::fromJson(map), RecordFormatError) << c.key << " " << c.value.dump();
    }
    Json edge = good;
    edge["timestamp"] = 8'640'000'000'000'000LL;
    EXPECT_NO_THROW(FileManagerEntry::fromJson(edge));
}

TEST(FileManagerEntry, KindFollowsTheLastExtension)
{
    // Case is ignored, and only the part after the last dot counts, so tar.gz is judged by gz. The
    // dot in the folder v1.2 does not give README an extension, while a bare "zip" without a dot
    // does count as an archive.
    const std::pair<const char*, FileType> cases[] = {
        { "/r/photo.JPG", FileType::image },
        { "/r/backup.tar.gz", FileType::archive },
        { "/r/README", FileType::other },
        { "/r/notes.markdown", FileType::other },
        { "/r/v1.2/README", FileType::other },
        { "/r/song.m4a", FileType::audio },
        { "/r/setup.deb", FileType::application },
        { "/r/clip.webm", FileType::video },
        { "/r/doc.md", FileType::document },
        { "zip", FileType::archive },
    };
    // The entry's name stays a.bin throughout, so the type can only come from the path.
    for (const auto& [path, type] : cases)
        EXPECT_EQ(entryOfSize(1, QString::fromLatin1(path)).type(), type) << path;
    EXPECT_EQ(memberName(FileType::application), QStringLiteral("application"));
}

TEST(FileManagerEntry, SizeAndDateFormats)
{
    // The unit is picked before rounding: 1,048,575 bytes are just under 1 MB and so show as
    // 1024.00 KB. KB is the smallest unit, with 100 / 1024 giving 0.10, and GB the largest, so 5 ×
    // 1024 GB stays 5120.00 GB.
    const std::pair<qint64, const char*> sizes[] = {
        { 100, "0.10 KB" },
        { 0, "0.00 KB" },
        { 1'048'575, "1024.00 KB" },
        { 1'048'576, "1.00 MB" },
        { 1'073'741'824, "1.00 GB" },
        { 5LL * 1'099'511'627'776, "5120.00 GB" },
    };
    for (const auto& [size, text] : sizes)
        EXPECT_EQ(entryOfSize(size).formattedSize(), QString::fromLatin1(text)) << size;
    // The seconds are dropped, not rounded: 09:05:30 shows as 09:05.
    EXPECT_EQ(entryOfSize(1).formattedDate(), QStringLiteral("2024-03-07 09:05"));
}
