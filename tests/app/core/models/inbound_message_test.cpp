// A frame read with its chunk's ciphertext in place: the text is the frame's own bytes, copies of
// the message share them, and taking the ciphertext out lets the frame go. (That every text reads
// as the JSON reader reads it is tests/app/core/utils/json_reader_test.cpp's.)

#include "app/core/models/inbound_message.h"

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

const QByteArray kFrame = QByteArrayLiteral(
    R"({"type":"encrypted_file_chunk","transferId":"t","chunkIndex":3,"ciphertext":"QUJDREVG","iv":"aXY=","checksum":"x"})");

// Compares addresses, not content, so an equal copy elsewhere in memory fails. constData matters
// because a detaching accessor could move the bytes being compared.
bool liesIn(QByteArrayView part, const QByteArray& whole)
{
    return part.data() >= whole.constData() && part.data() + part.size() <= whole.constData() + whole.size();
}

} // namespace

TEST(InboundMessage, AChunksCiphertextIsTheFramesOwnText_SharedByCopies)
{
    const QByteArray frame = kFrame;
    const auto message = InboundMessage::read(frame);
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->fields().contains("ciphertext")) << "not copied into the members";
    EXPECT_TRUE(message->contains("ciphertext"));
    EXPECT_EQ(message->fields()["chunkIndex"], 3);
    ASSERT_TRUE(message->ciphertext());
    EXPECT_EQ(message->ciphertext()->view(), QByteArrayView("QUJDREVG"));
    EXPECT_TRUE(liesIn(message->ciphertext()->view(), frame));

    // The copy gets a member of its own, yet its ciphertext still points at the same bytes as the
    // first message's.
    InboundMessage published = *message;
    published.fields()["_authorizedSenderId"] = "peer";
    EXPECT_EQ(published.ciphertext()->view().data(), message->ciphertext()->view().data());
    // Writing puts the ciphertext back in its original place between chunkIndex and iv, although
    // it is not among the fields; the added member goes last.
    EXPECT_EQ(published.toJson().dump(),
              R"({"type":"encrypted_file_chunk","transferId":"t","chunkIndex":3,"ciphertext":"QUJDREVG","iv":"aXY=",)"
              R"("checksum":"x","_authorizedSenderId":"peer"})");
}

TEST(InboundMessage, TakingTheCiphertextLetsTheFrameGo)
{
    QByteArray frame = kFrame;
    // Gives the frame a buffer that nothing else shares. Without this, kFrame would share it and
    // isDetached would stay false whatever the message did.
    frame.detach();
    auto message = InboundMessage::read(frame);
    ASSERT_TRUE(message);
    EXPECT_FALSE(frame.isDetached()) << "the message holds the frame";
    {
        // The inner scope ends the life of the taken text before the last check. The message
        // itself is still alive there, so the check shows that it kept no hold on the frame.
        const auto taken = message->takeCiphertext();
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->view(), QByteArrayView("QUJDREVG"));
        EXPECT_FALSE(message->contains("ciphertext"));
        // The ciphertext can be taken once; a second call gives an empty result.
        EXPECT_FALSE(message->takeCiphertext());
        EXPECT_FALSE(frame.isDetached()) << "the taken text still does";
    }
    EXPECT_TRUE(frame.isDetached()) << "the rest of the message holds nothing of it";
}

TEST(InboundMessage, ACiphertextTheReaderMustUnescapeIsCopied_AndAMessageMadeHereHasNone)
{
    // In JSON \/ stands for a plain slash, so the frame holds five characters for a four-character
    // value and cannot be viewed in place. The unescaped text then lives in the fields, and
    // ciphertext() still finds it.
    const auto escaped = InboundMessage::read(QByteArrayLiteral(R"({"type":"encrypted_file_chunk","ciphertext":"QU\/J"})"));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->ciphertext()->view(), QByteArrayView("QU/J"));
    EXPECT_EQ(escaped->fields()["ciphertext"], "QU/J");

    const InboundMessage made(Json{{"type", "file_info_ack"}});
    EXPECT_FALSE(made.ciphertext());
    EXPECT_FALSE(made.contains("ciphertext"));
    // contains() asks only whether the key exists, while ciphertext() also needs a string value,
    // so the number 5 satisfies just the first.
    const InboundMessage wrongType(Json{{"ciphertext", 5}});
    EXPECT_FALSE(wrongType.ciphertext());
    EXPECT_TRUE(wrongType.contains("ciphertext"));

    // Cut-off JSON gives an empty result, not an exception.
    EXPECT_FALSE(InboundMessage::read(QByteArrayLiteral("{\"a\":")));
}
