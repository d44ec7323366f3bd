// The frames this client writes and the envelope it reads, as the server speaks them.
import { freshNonce, open, randomId, seal, signText, verifyText } from "./crypto.js";

export const PROTOCOL_VERSION = "1.0";

// ISO-8601 in UTC with "Z"; receivers honour the zone, so the client's own zone never matters.
export const utcNow = () => new Date().toISOString();

// The device description carried by the WebSocket URL's "deviceInfo" parameter.
export function deviceInfoParam(identity, browser) {
  return {
    id: identity.deviceId,
    name: browser.name,
    deviceType: "Web",
    isWebDevice: true,
    platform: browser.platform,
  };
}

export function socketUrl(location, deviceInfo) {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/ws?deviceInfo=${encodeURIComponent(JSON.stringify(deviceInfo))}`;
}

// Our half of the key exchange: the keys every later envelope of this connection is bound to.
export function handshakeFrame(identity, deviceInfo) {
  return {
    type: "handshake",
    senderId: identity.deviceId,
    publicKey: identity.keys.publicKey,
    signingPublicKey: identity.keys.signingPublicKey,
    timestamp: utcNow(),
    nonce: freshNonce(),
    metadata: deviceInfo,
  };
}

export function deviceInfoFrame(identity, browser) {
  return {
    type: "device_info",
    id: identity.deviceId,
    name: browser.name,
    deviceType: "Web",
    isWebDevice: true,
    platform: browser.platform,
    isConnected: true,
    senderId: identity.deviceId,
    timestamp: utcNow(),
  };
}

export function verificationCodeFrame(code, verificationId) {
  return { type: "verification_code", protocolVersion: PROTOCOL_VERSION, code, verificationId, timestamp: utcNow() };
}

// Proof that this browser holds the signing key the server pinned for its id.
export function trustResponseFrame(identity, challenge) {
  return {
    type: "trust_response",
    challenge,
    signature: signText(challenge, identity.keys),
    senderId: identity.deviceId,
    timestamp: utcNow(),
  };
}

export function textMessage(identity, serverId, content) {
  return {
    // The device drops a second message with an id it has seen: two texts in one millisecond
    // must not share one.
    id: `${Date.now()}-${randomId(4)}`,
    senderId: identity.deviceId,
    receiverId: serverId,
    content,
    type: "text",
    timestamp: utcNow(),
    status: "sending",
  };
}

export function heartbeatMessage(identity, serverId) {
  return { type: "heartbeat", protocolVersion: PROTOCOL_VERSION, senderId: identity.deviceId, receiverId: serverId, timestamp: utcNow() };
}

export function fileReceivedMessage(identity, transferId, fileName) {
  return { type: "web_file_received", transferId, fileName, senderId: identity.deviceId, timestamp: utcNow() };
}

// The announcement of a file this browser sends: the device answers "file_info_ack".
export function fileInfoMessage(identity, serverId, upload) {
  return {
    type: "file_info",
    protocolVersion: PROTOCOL_VERSION,
    transferId: upload.transferId,
    filename: upload.name,
    size: upload.size,
    totalChunks: upload.totalChunks,
    chunkSize: upload.chunkSize,
    timestamp: utcNow(),
    senderId: identity.deviceId,
    receiverId: serverId,
  };
}

// One chunk, sealed for the device's key; it travels as a frame of its own, outside any envelope,
// and the device confirms it with "chunk_received".
export function encryptedChunkMessage(identity, serverId, chunk) {
  return {
    type: "encrypted_file_chunk",
    protocolVersion: PROTOCOL_VERSION,
    transferId: chunk.transferId,
    chunkIndex: chunk.index,
    chunkSize: chunk.length,
    offset: chunk.offset,
    isLast: chunk.isLast,
    checksum: chunk.checksum,
    ciphertext: chunk.ciphertext,
    iv: chunk.iv,
    timestamp: utcNow(),
    senderId: identity.deviceId,
    receiverId: serverId,
  };
}

export function cancelTransferMessage(identity, serverId, transferId, reason) {
  return {
    type: "cancel_transfer",
    protocolVersion: PROTOCOL_VERSION,
    transferId,
    reason,
    timestamp: utcNow(),
    senderId: identity.deviceId,
    receiverId: serverId,
  };
}

// An application message sealed for the server's key and signed with ours.
export function sealEnvelope(message, identity, serverPublicKey) {
  const { ciphertext, iv } = seal(JSON.stringify(message), serverPublicKey, identity.keys);
  return {
    type: "encrypted_message",
    senderId: identity.deviceId,
    ciphertext,
    iv,
    signature: signText(ciphertext, identity.keys),
    timestamp: utcNow(),
    nonce: freshNonce(),
  };
}

// The application message inside a server envelope, or an { error } describing why not.
export function openEnvelope(envelope, identity, server) {
  if (typeof envelope.ciphertext !== "string" || typeof envelope.iv !== "string") return { error: "missing ciphertext" };
  // Once the device's signing key is known every envelope must carry its signature; one we
  // cannot check (no key known) counts as a bad one.
  if (server.signingPublicKey && typeof envelope.signature !== "string") return { error: "unsigned" };
  if (typeof envelope.signature === "string"
      && !(server.signingPublicKey && verifyText(envelope.ciphertext, envelope.signature, server.signingPublicKey))) {
    return { error: "bad signature" };
  }
  const text = open(envelope.ciphertext, envelope.iv, server.publicKey, identity.keys);
  if (text === null) return { error: "does not open" };
  try {
    let message = JSON.parse(text);
    if (typeof message === "string") message = JSON.parse(message);
    if (message === null || typeof message !== "object" || Array.isArray(message)) return { error: "not a message" };
    return { message };
  } catch (_) {
    return { error: "not JSON" };
  }
}
