/*
 * Two tables of file names pin down how FileTools derives a media type from a name and which names
 * count as video or image. The type lookup and the two predicates are checked apart because they
 * do not agree on every extension.
 */
#include "app/core/utils/file_tools.h"

#include <gtest/gtest.h>

using namespace tavlimo;

// The key is the lower-cased text after the last dot, or the whole name when there is no dot, and
// an unknown key gives application/octet-stream. So "archive.tar.gz" is looked up as "gz" and
// "json" as itself, while "a.b/readme" yields "b/readme", which matches nothing because the path
// is not split off first.
TEST(FileTools, MediaTypeFollowsTheTextAfterTheLastDot)
{
    struct Case {
        const char* name;
        const char* type;
    };
    const Case cases[] = {
        { "Report.PDF", "application/pdf" },
        { "archive.tar.gz", "application/gzip" },
        { "README", "application/octet-stream" },
        { "json", "application/json" },
        { "PDF", "application/pdf" },
        { "trailing.", "application/octet-stream" },
        { "a.b/readme", "application/octet-stream" },
        { "js/connection.js", "application/javascript" },
        { "index.html", "text/html" },
        { "clip.M4V", "video/x-m4v" },
        { "favicon.ico", "image/x-icon" },
        { "model.glb", "model/gltf+json" },
        { "model.gltf", "model/gltf+json" },
        { "app.ipa", "application/octet-stream" },
        { "design.sketch", "application/octet-stream" },
        { "scene.fbx", "application/octet-stream" },
        { "room.reality", "application/octet-stream" },
        { "update.msu", "application/octet-stream" },
        { "doc.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document" },
        { "data.sqlite3", "application/x-sqlite3" },
        { "book.azw3", "application/vnd.amazon.ebook" },
        { "video.3gp", "video/3gpp" },
        { "notes.md", "text/markdown" },
        { "font.woff2", "font/woff2" },
        { "page.htmlx", "application/octet-stream" }, // no prefix matches
        { "pkg.deb", "application/vnd.debian.binary-package" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileTools::getContentType(QString::fromUtf8(c.name)), QString::fromUtf8(c.type)) << c.name;
}

TEST(FileTools, VideoAndImageListsAreNarrowerThanTheTable)
{
    struct Case {
        const char* name;
        bool video;
        bool image;
    };
    // A video/ or image/ media type does not imply a true answer here: "clip.m4v" maps to
    // video/x-m4v and "favicon.ico" to image/x-icon, yet both predicates refuse them. "a.png.txt"
    // shows that an earlier extension does not count.
    const Case cases[] = {
        { "movie.MP4", true, false },
        { "a.webm", true, false },
        { "a.wmv", true, false },
        { "a.3gp", true, false },
        { "clip.m4v", false, false },
        { "a.mpg", false, false },
        { "a.mpeg", false, false },
        { "photo.JPEG", false, true },
        { "a.svg", false, true },
        { "a.tif", false, true },
        { "a.webp", false, true },
        { "favicon.ico", false, false },
        { "png", false, true },
        { "a.png.txt", false, false },
        { "", false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTools::isVideo(QString::fromUtf8(c.name)), c.video) << c.name;
        EXPECT_EQ(FileTools::isImage(QString::fromUtf8(c.name)), c.image) << c.name;
    }
}
