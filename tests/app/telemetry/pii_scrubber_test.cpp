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
        {"see (http://192.0.2.1:5151/download?token=abc#part).", "see (http://<ip>:5151/download?<query>#part)."},
        {"'https://example.com/d?key=k'", "'https://example.com/d?<query>'"},
        // A WebSocket's query carries the device's description, its name among it.
        {"ws://192.0.2.1:5151/?deviceInfo=x", "ws://<ip>:5151/?<query>"},
        {"wss://relay.example/v2/stream?deviceInfo=%7B%22name%22%3A%22Alice%22%7D", "wss://relay.example/v2/stream?<query>"},
        // Quoted texts without a separator and program resources stay.
        {"key 'plain-value' kept", "key 'plain-value' kept"},
        {"at 'qrc:/qt/qml/Tavlimo/Main.qml'", "at 'qrc:/qt/qml/Tavlimo/Main.qml'"},
        // E-mail addresses anywhere.
        {"user alice.smith+tag@mail.example.org signed in", "user <email> signed in"},
        {"to: bob@example.com, carol@example.co.uk", "to: <email>, <email>"},
        // A path right after a colon, and relative ones under the program's transfer folders.
        {"open failed:/home/alice/tax.pdf", "open failed:<path>.pdf"},
        {"file:/home/alice/tax.pdf", "file:<path>.pdf"},
        {"at qrc:/qt/qml/Tavlimo/Main.qml:12", "at qrc:/qt/qml/Tavlimo/Main.qml:12"},
        {"saved receive_files/3f2a/tax return.pdf", "saved <path>.pdf"},
        {"queued send_files/job-1/plan.docx", "queued <path>.docx"},
        {R"(moved receive_files\3f2a\scan)", "moved <path>"},
        // Percent-encoded e-mail addresses.
        {"invite alice%40example.org now", "invite <email> now"},
        {"user=alice%40example.org&x=1", "user=<email>&x=1"},
        // IPv4 and IPv6 addresses, with ports, zones, brackets and the mapped form.
        {"connect 192.168.1.20:5151 refused", "connect <ip>:5151 refused"},
        {"peer fe80::1c2d:3e4f%en0 and [2001:db8::7]:5151", "peer <ip> and [<ip>]:5151"},
        {"mapped ::ffff:10.0.0.2, loopback ::1", "mapped <ip>, loopback <ip>"},
        {"at 10:30:45 version 6.4.2 in std::vector aa:bb:cc:dd:ee:ff", "at 10:30:45 version 6.4.2 in std::vector aa:bb:cc:dd:ee:ff"},
        {"parts 1.2.3.4.5 of 256.1.1.1", "parts 1.2.3.4.5 of 256.1.1.1"},
        // Device names, known by what carries them.
        {R"(deviceInfo {"id":"d1","name":"Alice's iPhone","deviceType":"phone"})",
         R"(deviceInfo {"id":"d1","name":"<device>","deviceType":"phone"})"},
        {"deviceName: Alice's MacBook Pro", "deviceName: <device>"},
        {"register dn=Alice-MBP did=d1", "register dn=<device> did=d1"},
        {R"(display_name="Bob's Mac" saved)", R"(display_name="<device>" saved)"},
        {"resolved alice-mbp.local. at 10.0.0.5", "resolved <device>.local. at <ip>"},
        {"browse _tavlimo._tcp.local.", "browse _tavlimo._tcp.local."},
        // Credentials and token-shaped values.
        {"authorization: Bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhIn0.c2lnbmF0dXJl", "authorization: Bearer <token>"},
        {"Basic YWxpY2U6aHVudGVyMg== refused", "Basic <token> refused"},
        {"refresh_token=r3fr3sh-T0ken&grant=1", "refresh_token=<token>&grant=1"},
        {R"({"access_token":"at-1","token_type":"Bearer","expires_in":900})",
         R"({"access_token":"<token>","token_type":"Bearer","expires_in":900})"},
        {R"({"mfaToken": "m-1", "otp": 123456})", R"({"mfaToken": "<token>", "otp": <token>})"},
        {"password: hunter22", "password: <token>"},
        {"X-Clipboard-Proof=v1.abc", "X-Clipboard-Proof=<token>"},
        {"token eyJhbGciOiJSUzI1NiJ9.eyJleHAiOjF9 expired", "token <token> expired"},
        {"nonce Zx9kQ2vB7mN4pL8sR1tY6wE3uI0oA5dF and key dGhpcyBpcyBhIGtleSBvZiAzMiBieXRlcyBsb25nIQ==",
         "nonce <token> and key <token>"},
        // Words, digests and identifiers that only look like that.
        {"refresh token: network error, Basic auth off", "refresh token: network error, Basic auth off"},
        {"sha 3f7a9c0e5b1d2f4a6c8e0b2d4f6a8c0e3f7a9c0e5b1d2f4a6c8e0b2d4f6a8c0e", "sha 3f7a9c0e5b1d2f4a6c8e0b2d4f6a8c0e3f7a9c0e5b1d2f4a6c8e0b2d4f6a8c0e"},
        {"device server_00000000-0000-4000-8000-000000000001", "device server_00000000-0000-4000-8000-000000000001"},
        {"in _ZN7tavlimo21OrvantaAccountSession7refreshEv+0x1f", "in _ZN7tavlimo21OrvantaAccountSession7refreshEv+0x1f"},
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

TEST(PiiScrubberTest, MembersNamedForASecretOrADeviceAreReplacedWhole)
{
    const Json scrubbed = PiiScrubber::scrubMap(Json::parse(R"({
        "refresh_token": "opaque", "clipboardToken": "c", "password": 123, "auth_hash": "h",
        "device_name": "Alice's iPhone", "displayName": "Bob", "name": "Carol's Mac",
        "token_type": "Bearer", "device_type": "phone", "event_name": "send_file", "app_key": "0123456789abcdef0123456789abcdef",
        "nested": {"accessToken": "a", "list": [{"hostname": "alice-pc"}]},
        "secret": {"inner": "kept"}, "nickname_set": true})"));
    EXPECT_EQ(scrubbed.dump(), Json::parse(R"({
        "refresh_token": "<token>", "clipboardToken": "<token>", "password": "<token>", "auth_hash": "<token>",
        "device_name": "<device>", "displayName": "<device>", "name": "<device>",
        "token_type": "Bearer", "device_type": "phone", "event_name": "send_file", "app_key": "0123456789abcdef0123456789abcdef",
        "nested": {"accessToken": "<token>", "list": [{"hostname": "<device>"}]},
        "secret": {"inner": "kept"}, "nickname_set": true})").dump());
}

TEST(PiiScrubberTest, StringMapsAndNullables)
{
    const Json tags = PiiScrubber::scrubStringMap(Json{{"file", "/home/u/a.txt"}, {"count", 3}, {"session_key", 7}});
    EXPECT_EQ(tags.dump(), R"({"file":"<path>.txt","count":"3","session_key":"<token>"})");
    EXPECT_FALSE(PiiScrubber::scrubNullable(std::nullopt));
    EXPECT_EQ(PiiScrubber::scrubNullable(QStringLiteral("a@b.cd")), QStringLiteral("<email>"));
    EXPECT_TRUE(PiiScrubber::scrubMap(Json::array()).is_object());
}
