/*
 * Keeps a connection's two handshake keys as dynamic properties on its QObject and reads them
 * back. A null connection reads as empty and is ignored on writing.
 */
#include "app/core/services/web_server/admission/presented_keys.h"

#include <QVariant>

namespace tavlimo::presented_keys {

namespace {
constexpr const char* kEncryption = "presentedPublicKey";
constexpr const char* kSigning = "presentedSigningKey";
} // namespace

QString encryptionKeyOf(const QObject* connection)
{
    // A property that was never set also converts to an empty string.
    return connection ? connection->property(kEncryption).toString() : QString();
}

QString signingKeyOf(const QObject* connection)
{
    return connection ? connection->property(kSigning).toString() : QString();
}

void set(QObject* connection, const QString& encryptionKey, const QString& signingKey)
{
    if (!connection)
        return;
    // An empty argument leaves an earlier key in place, so set cannot clear one.
    if (!encryptionKey.isEmpty())
        connection->setProperty(kEncryption, encryptionKey);
    if (!signingKey.isEmpty())
        connection->setProperty(kSigning, signingKey);
}

} // namespace tavlimo::presented_keys
