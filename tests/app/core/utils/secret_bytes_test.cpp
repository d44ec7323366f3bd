/*
 * Checks who holds the bytes of a SecretBytes after a clone, a move and a wipe, and that the wipe
 * helpers empty ordinary Qt buffers.
 */
#include "app/core/utils/secret_bytes.h"

#include <gtest/gtest.h>

using namespace tavlimo;

TEST(SecretBytes, OwnsOneCopyAndEmptiesWhenMovedOrWiped)
{
    SecretBytes secret = SecretBytes::copyOf("key material");
    EXPECT_EQ(secret.view(), QByteArrayView("key material"));

    SecretBytes copy = secret.clone();
    EXPECT_TRUE(copy.equals(secret));
    // A separate address shows that the clone has its own storage, which a wipe of the other
    // cannot reach.
    EXPECT_NE(copy.data(), secret.data());

    SecretBytes moved = std::move(secret);
    EXPECT_TRUE(secret.isEmpty()); // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_TRUE(moved.equals(copy));

    moved.wipe();
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_FALSE(moved.equals(copy));
}

TEST(SecretBytes, WipesPlainBuffers)
{
    QByteArray bytes("secret");
    const char* storage = bytes.constData();
    QByteArray shared = bytes; // implicitly shared: wiping our copy detaches and leaves the other intact
    wipeBytes(shared);
    EXPECT_TRUE(shared.isEmpty());
    EXPECT_EQ(bytes, QByteArray("secret"));
    // The same address as before shows that the original kept its buffer and only the wiped copy
    // moved away.
    EXPECT_EQ(bytes.constData(), storage);

    QString text = QStringLiteral("password");
    wipeText(text);
    EXPECT_TRUE(text.isEmpty());
}
