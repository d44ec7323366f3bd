#include "app/telemetry/pii_scrubber.h"

#include <gtest/gtest.h>

#include <vector>

using tavlimo::Json;
using tavlimo::telemetry::PiiScrubber;

namespace {

struct Line {
    const char* in;
    const char* out;
};

QString q(const char* text) { return QString::fromUtf8(text); }

} // namespace

TEST(PiiScrubberTest, LineTable)
{
    const std::vector<Line> cases = {
        // The table every build must pass.
        {"Failed to open /Users/alice/Documents/Report Final.PDF", "Failed to open <path>.pdf"},
        {"at main (file:///Users/alice/app/main.cc:10:5)", "at main (<path>.cc:10:5)"},
        {R"(see 'C:\Users\bob\notes.txt')", "see '<path>.txt'"},
        {R"(moved dir\sub\file.txt)", "moved <path>.txt"},
        {R"(moved a\b)", R"(moved a\b)"},
        {"read /home/user/.profile", "read <path>"},
        // An absolute path runs to the end of the line, spaces and all, unless " (" follows.
        {"open /tmp/a b/c.txt failed", "open <path>"},
        {"open /srv/data/c.txt (read-only)", "open <path>.txt (read-only)"},
        // Extensions: eleven characters are no extension; upper case becomes lower.
        {"wrote /x/archive.abcdefghijk", "wrote <path>"},
        {"wrote /x/photo.JPG", "wrote <path>.jpg"},
        {"wrote /x/photo.tar.GZ", "wrote <path>.gz"},
        {"wrote /x/photo.", "wrote <path>"},
        // Trailing punctuation and line suffixes stay outside the mark.
        {"failed (/var/log/app.log:12),", "failed (<path>.log:12),"},
        {R"(path "/etc/passwd";)", R"(path "<path>";)"},
        {"drive D:/Backups/2024/disk.img", "drive <path>.img"},
        {R"(share \\server\share\plan.docx)", "share <path>.docx"},
        // Web addresses stay, but not their query: tokens and keys travel there.
        {"GET https://example.com/files/a.pdf", "GET https://example.com/files/a.pdf"},
        {"GET https://example.com/download?token=s3cr3t&id=7", "GET https://example.com/download?<query>"},
        {"see (http://192.0.2.1:5151/download?token=abc#part).", "see (http://192.0.2.1:5151/download?<query>#part)."},
        {"'https://example.com/d?key=k'", "'https://example.com/d?<query>'"},
        {"ws://192.0.2.1:5151/?deviceInfo=x", "ws://192.0.2.1:5151/?deviceInfo=x"},
        // Quoted texts without a separator and program resources stay.
        {"key 'plain-value' kept", "key 'plain-value' kept"},
        {"at 'qrc:/qt/qml/Tavlimo/Main.qml'", "at 'qrc:/qt/qml/Tavlimo/Main.qml'"},
        // E-mail addresses anywhere.
        {"user alice.smith+tag@mail.example.org signed in", "user <email> signed in"},
        {"to: bob@example.com, carol@example.co.uk", "to: <email>, <email>"},
        // Nothing to do.
        {"ratio 3/4 of 10", "ratio 3/4 of 10"},
        {"", ""},
    };
    for (const Line& line : cases) {
        const QString scrubbed = PiiScrubber::scrub(q(line.in));
        EXPECT_EQ(scrubbed, q(line.out)) << "line: " << line.in;
        // What waits in the offline queue is scrubbed again when it is sent: no change the second time.
        EXPECT_EQ(PiiScrubber::scrub(scrubbed), scrubbed) << "scrubbed twice: " << line.in;
    }
}

TEST(PiiScrubberTest, EcmaScriptWhiteSpaceEndsAPathWherePcreWouldNot)
{
    // U+FEFF ends a run in ECMAScript; PCRE2's \s does not know it. U+0085 is the other way round.
    EXPECT_EQ(PiiScrubber::scrub(QStringLiteral("https://example.com/a?t=1\u00a0rest")),
              QStringLiteral("https://example.com/a?<query>\u00a0rest"));
    EXPECT_EQ(PiiScrubber::scrub(QStringLiteral("moved dir\\file.txt\ufeffmore")),
              QStringLiteral("moved <path>.txt\ufeffmore"));
    EXPECT_EQ(PiiScrubber::scrub(QStringLiteral("go https://example.com/p?t=1\u0085x")),
              QStringLiteral("go https://example.com/p?<query>"));
    // \w is ASCII: a path right after a letter with an accent is still a path.
    EXPECT_EQ(PiiScrubber::scrub(QStringLiteral("é/home/u/x.txt")), QStringLiteral("é<path>.txt"));
}

TEST(PiiScrubberTest, LinesAreScrubbedOneByOne)
{
    EXPECT_EQ(PiiScrubber::scrub(QStringLiteral("open /a/b.txt\nmail me@example.com\n")),
              QStringLiteral("open <path>.txt\nmail <email>\n"));
    // A lone surrogate would make PCRE2 refuse the whole text, path and all.
    const QString broken = QStringLiteral("open /home/u/secret.txt ") + QChar(0xD800);
    EXPECT_EQ(PiiScrubber::scrub(broken), QStringLiteral("open <path>"));
}

TEST(PiiScrubberTest, MapsScrubValuesNotKeysAndStopAtTheDepthLimit)
{
    Json map = Json::parse(R"({"/home/u/key.txt": "/home/u/value.txt",
                               "n": 3, "b": true, "z": null,
                               "list": ["a@b.co", {"p": "C:\\x\\y.png"}]})");
    const Json scrubbed = PiiScrubber::scrubMap(map);
    EXPECT_EQ(scrubbed.dump(), Json::parse(R"({"/home/u/key.txt": "<path>.txt", "n": 3, "b": true, "z": null,
                                              "list": ["<email>", {"p": "<path>.png"}]})")
                                   .dump());

    // Twelve levels below the top a container becomes "<depth-limit>"; eleven are kept.
    Json deep = "/home/u/leaf.txt";
    for (int level = 0; level < 14; ++level)
        deep = Json{{"next", deep}};
    const Json limited = PiiScrubber::scrubMap(deep);
    const Json* node = &limited;
    for (int depth = 0; depth < 12; ++depth) {
        ASSERT_TRUE(node->is_object()) << "depth " << depth;
        node = &node->at("next");
    }
    EXPECT_EQ(*node, "<depth-limit>");

    // A list holding copies of itself (values here cannot hold themselves) is bounded the same way.
    Json list = Json::array({"x@y.zz"});
    for (int i = 0; i < 14; ++i)
        list.push_back(list);
    const Json bounded = PiiScrubber::scrubMap(Json{{"list", list}});
    EXPECT_EQ(bounded["list"][0], "<email>");
    EXPECT_NE(bounded.dump().find("<depth-limit>"), std::string::npos);
    EXPECT_EQ(bounded.dump().find("x@y.zz"), std::string::npos);
}

TEST(PiiScrubberTest, StringMapsAndNullables)
{
    const Json tags = PiiScrubber::scrubStringMap(Json{{"file", "/home/u/a.txt"}, {"count", 3}});
    EXPECT_EQ(tags.dump(), R"({"file":"<path>.txt","count":"3"})");
    EXPECT_FALSE(PiiScrubber::scrubNullable(std::nullopt));
    EXPECT_EQ(PiiScrubber::scrubNullable(QStringLiteral("a@b.cd")), QStringLiteral("<email>"));
    EXPECT_TRUE(PiiScrubber::scrubMap(Json::array()).is_object());
}
