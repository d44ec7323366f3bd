#pragma once

#include <QtGlobal>

namespace tavlimo {

// What one peer, and all peers together, can make the LAN server hold. A connection that is not
// admitted yet (no device id authorised for it) gets the tight bounds: nothing it may say before
// admission needs more, and anyone on the network can open one.
struct ConnectionLimits {
    // Bytes of one incoming WebSocket message (and frame).
    qint64 unadmittedIncomingMessage = 64 * 1024;
    qint64 admittedIncomingMessage = 8 * 1024 * 1024;
    // Bytes of all unfinished incoming messages together, admitted connections included.
    qint64 bufferedIncomingTotal = 64 * 1024 * 1024;
    // Bytes queued for sending on one connection; a peer that does not read is closed beyond it.
    // An admitted one has room for the chunk windows of a few file transfers at once (each
    // keeps three chunks of about 7 MB of text in flight).
    qint64 unadmittedQueuedWrites = 256 * 1024;
    qint64 admittedQueuedWrites = 64 * 1024 * 1024;

    // WebSocket connections waiting for admission.
    int pendingAdmissionTotal = 64;
    int pendingAdmissionPerAddress = 8;
    // Open TCP sockets (HTTP and WebSocket); the total stays below the descriptor limit so that
    // accepting, and the files that transfers open, never run out of descriptors.
    int socketsPerAddress = 48;
    int socketsTotal = 1024;

    // Frames a connection may send before it is admitted: a burst, then a steady rate.
    double unadmittedFrameBurst = 100;
    double unadmittedFramesPerSecond = 2;
    // "device_info" frames taken from one connection.
    double deviceInfoBurst = 10;
    double deviceInfosPerSecond = 1.0 / 6;
    // Error answers to refused frames on one connection.
    double refusalReplyBurst = 10;
    double refusalRepliesPerSecond = 1;
    // Handshakes answered on one connection: each key pair once, this many pairs at most.
    int handshakeKeyPairs = 4;
    // Log records one connection may cause.
    double logBurst = 200;
    double logRecordsPerSecond = 20;

    // The defaults, with the socket total fitted under this process's descriptor limit.
    static ConnectionLimits forThisProcess();
    // The socket total for a descriptor limit: one descriptor stays for each receive that may
    // run (each holds its partial file open), and a quarter of the limit (at least 64) for
    // everything else.
    static int socketsWithin(qint64 descriptorLimit);
};

} // namespace tavlimo
