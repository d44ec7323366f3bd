/*
 * Checks how a device's details become a DNS-SD TXT record and an instance name, and how such a
 * record is read back into a peer endpoint. Encoding is strict about order, length and empty
 * values, while decoding forgives a bad field but not a missing id. The tests share one sample
 * device, which info() fills in and single cases alter. A last test covers the fingerprint that
 * tells two announcements apart.
 */
#include "app/core/services/peer/lan_txt_codec.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

const QString kDid = QStringLiteral("server_6f1c2a3b-1d2e-4f50-9a8b-7c6d5e4f3a2b");

// The hint and its hour are left out by default, as for a device without an account. They are
// separate arguments so that a case can give an hour with an empty hint.
LocalPeerInfo info(const QString& name, std::optional<QString> ah = std::nullopt, std::optional<qint64> ep = std::nullopt)
{
    LocalPeerInfo out;
    out.did = kDid;
    out.name = name;
    out.port = 5151;
    out.dpk = QStringLiteral("AbCdEfGhIjKlMnOp");
    out.ah = std::move(ah);
    out.ep = ep;
    return out;
}

// Keeps the record's own order, so comparing the result checks the sequence of the keys as well as
// their presence.
QStringList keysOf(const DnsSdTxt& txt)
{
    QStringList keys;
    for (const auto& [key, value] : txt)
        keys.append(key);
    return keys;
}

TEST(LanTxtCodecTest, EncodesTheRecordWithTheHintOnlyWhenThereIsOne)
{
    EXPECT_EQ(keysOf(LanTxtCodec::encode(info(QStringLiteral("Desk")))),
              QStringList({"v", "did", "dt", "dn", "dpk"}));
    const DnsSdTxt withHint = LanTxtCodec::encode(info(QStringLiteral("Desk"), QStringLiteral("0123456789abcdef"), 480000));
    EXPECT_EQ(keysOf(withHint), QStringList({"v", "did", "dt", "dn", "dpk", "ah", "ep"}));
    EXPECT_EQ(LanTxtCodec::valueOf(withHint, QStringLiteral("v")), QStringLiteral("2"));
    EXPECT_EQ(LanTxtCodec::valueOf(withHint, QStringLiteral("dt")), QStringLiteral("desktop"));
    EXPECT_EQ(LanTxtCodec::valueOf(withHint, QStringLiteral("ep")), QStringLiteral("480000"));
    // The optional holds an empty string here, which is not the same as holding nothing. Both must
    // give the same record, because an hour without its hint is of no use to a reader.
    EXPECT_EQ(keysOf(LanTxtCodec::encode(info(QStringLiteral("Desk"), QString(), 480000))),
              QStringList({"v", "did", "dt", "dn", "dpk"}))
        << "an empty hint is not written, nor its hour";
}

TEST(LanTxtCodecTest, CutsTheBroadcastNameOnWholeCharacters)
{
    // Eleven three-byte characters are 33 bytes: the eleventh must go whole.
    const QString name = QString::fromUtf8("書").repeated(11);
    // The limit is 32 bytes of UTF-8, not 32 characters: ten of these take 30 bytes and an
    // eleventh would reach 33. The ASCII name below fills the limit exactly.
    const auto dn = LanTxtCodec::valueOf(LanTxtCodec::encode(info(name)), QStringLiteral("dn"));
    EXPECT_EQ(*dn, QString::fromUtf8("書").repeated(10));
    EXPECT_EQ(LanTxtCodec::valueOf(LanTxtCodec::encode(info(QString(40, u'a'))), QStringLiteral("dn")),
              QString(32, u'a'));
}

TEST(LanTxtCodecTest, TheInstanceNameIsTheNameAHyphenAndTheIdsLastSixCharacters)
{
    struct Case {
        const char* what;
        QString did;
        QString name;
        QString expected;
    };
    // The long name shows where the cut falls: the hyphen and six id characters take 7 of the 63
    // bytes, which leaves 56 for the name. The name gives way and never the id part, which tells
    // devices with equal names apart.
    const Case cases[] = {
        {"a name", kDid, QStringLiteral("Desk"), QStringLiteral("Desk-4f3a2b")},
        {"no name", kDid, QString(), QStringLiteral("Tavlimo-4f3a2b")},
        {"only spaces", kDid, QStringLiteral("    "), QStringLiteral("Tavlimo-4f3a2b")},
        {"a short id", QStringLiteral("abc"), QStringLiteral("Desk"), QStringLiteral("Desk-abc")},
        {"a long name", kDid, QString(80, u'n'), QString(56, u'n') + QStringLiteral("-4f3a2b")},
    };
    for (const Case& c : cases) {
        LocalPeerInfo i = info(c.name);
        i.did = c.did;
        EXPECT_EQ(LanTxtCodec::instanceName(i), c.expected) << c.what;
        // A DNS label holds at most 63 bytes, so the length is measured in UTF-8 and not in
        // characters.
        EXPECT_LE(LanTxtCodec::instanceName(i).toUtf8().size(), 63) << c.what;
    }
}

TEST(LanTxtCodecTest, DecodesWhatAnotherDeviceAnnouncesWithItsFallbacks)
{
    // The host and port come from the resolution and are passed in separately; the TXT record does
    // not carry them.
    const auto full = LanTxtCodec::decode({{"v", "2"}, {"did", "server_b"}, {"ah", "0123456789abcdef"},
                                           {"ep", "480000"}, {"dpk", "AbCd"}, {"dn", "ignored"}},
                                          QStringLiteral("192.0.2.7"), 5152);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->did(), QStringLiteral("server_b"));
    EXPECT_EQ(full->transport(), QStringLiteral("lan-ws"));
    EXPECT_EQ(full->host(), QStringLiteral("192.0.2.7"));
    EXPECT_EQ(full->port(), 5152);
    EXPECT_EQ(full->ah(), QStringLiteral("0123456789abcdef"));
    EXPECT_EQ(full->ep(), 480000);
    EXPECT_EQ(full->dpk(), QStringLiteral("AbCd"));
    EXPECT_EQ(full->v(), 2);

    // Fields that cannot be used are dropped one by one and the peer is kept. An unreadable
    // version counts as 1, just like an absent one, while an unreadable hour and empty strings
    // become absent values rather than zero or "".
    const auto sparse = LanTxtCodec::decode({{"v", "two"}, {"did", "server_b"}, {"ah", ""}, {"ep", "soon"}, {"dpk", ""}},
                                            std::nullopt, 5152);
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->v(), 1);
    EXPECT_FALSE(sparse->ah());
    EXPECT_FALSE(sparse->ep());
    EXPECT_FALSE(sparse->dpk());
    EXPECT_FALSE(sparse->host());
    EXPECT_EQ(LanTxtCodec::decode({{"did", "server_b"}}, std::nullopt, 1)->v(), 1);

    // Without an id there is nothing to identify the peer by, so the whole record is refused,
    // whether the key is missing or its value is empty.
    EXPECT_FALSE(LanTxtCodec::decode({{"v", "2"}}, QStringLiteral("192.0.2.7"), 5152));
    EXPECT_FALSE(LanTxtCodec::decode({{"did", ""}}, QStringLiteral("192.0.2.7"), 5152));
}

TEST(LanTxtCodecTest, AnnouncementsThatDifferOnlyInTheHourHaveDifferentFingerprints)
{
    // Everything but the hour is equal, so the difference can come from ep alone. A fingerprint
    // that left it out would make an announcement for a new hour look unchanged.
    const LocalPeerInfo a = info(QStringLiteral("Desk"), QStringLiteral("0123456789abcdef"), 480000);
    LocalPeerInfo b = a;
    b.ep = 480001;
    EXPECT_NE(announcementFingerprintOf(a), announcementFingerprintOf(b));
    // The fields are joined with bars in a fixed order, and an absent hint or hour is written as
    // "null", so it still holds its place.
    EXPECT_EQ(announcementFingerprintOf(info(QStringLiteral("Desk"))),
              QStringLiteral("5151|") + kDid + QStringLiteral("|desktop|Desk|AbCdEfGhIjKlMnOp|null|null"));
}

} // namespace
} // namespace tavlimo
