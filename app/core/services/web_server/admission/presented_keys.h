#pragma once
#include <QObject>
#include <QString>

namespace tavlimo::presented_keys {

// The keys a connection presented in its own handshake travel on the connection object itself,
// so they live exactly as long as the connection and every part of the pipeline sees the same
// values without a table to clean up.
QString encryptionKeyOf(const QObject* connection);
QString signingKeyOf(const QObject* connection);
// Each key is stored only when non-empty.
void set(QObject* connection, const QString& encryptionKey, const QString& signingKey);

} // namespace tavlimo::presented_keys
