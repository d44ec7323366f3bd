#pragma once

// TEMPORARY STAND-INS for services other branches are writing (directories, file kinds, path
// sanitising, device names, settings and network configuration, local address). Each is the
// least the LAN server needs; replace each call with the real service when it lands on main
// and delete this pair of files.

#include <QString>

#include <optional>

namespace tavlimo::stand_in {

// The application's private temporary folder (per user, 0700).
QString temporaryDirectory();
// <documents>/send_files/<transferId>.
QString sendFileDir(const QString& transferId);
bool isValidTransferId(const QString& transferId);
bool isWithin(const QString& path, const QString& folder);
QString contentType(const QString& fileName);
bool isImage(const QString& fileName);
bool isVideo(const QString& fileName);
QString shortId(const QString& text);
QString systemDeviceName();
std::optional<QString> findBestLocalIp();

// "server_port", "network_initial_port", "network_max_port_attempts".
std::optional<int> serverPort();
bool setServerPort(int port);
int initialPort();
int maxPortAttempts();

} // namespace tavlimo::stand_in
