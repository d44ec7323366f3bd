// The WebSocket link to the device that served this page: key exchange, admission (code or
// trusted identity), encrypted chat and heartbeats. It reports through DOM events:
//   "state"   { state, reason, retryInMs }  connecting | waiting | code | verifying | proving |
//                                            connected | retrying | stopped | unavailable
//   "text"    { message }                   a chat message from the device
//   "file"    { offer }                     a file the device offers for download
//   "sent"    { id, ok }                    a text of ours reached the device (or never will)
//   "transfer" { message }                  the device's word on a file this page sends, or on
//                                            its own background mode
//   "notice"  { text, level }               something the user should read, in the page's language
import { verifyText } from "./crypto.js";
import { describeBrowser } from "./identity.js";
import {
  deviceInfoFrame, deviceInfoParam, fileReceivedMessage, handshakeFrame, heartbeatMessage, openEnvelope, sealEnvelope,
  socketUrl, textMessage, trustResponseFrame, verificationCodeFrame,
} from "./protocol.js";
import { codeRefusalText, disconnectText, errorText, t } from "./texts.js";

const HEARTBEAT_MS = 8000;
const NAME_KEY = "tavlimo.serverName.";
const PIN_KEY = "tavlimo.serverKeys.";
const FIRST_RETRY_MS = 1000;
const LONGEST_RETRY_MS = 30000;

// Reasons after which reconnecting by itself would only repeat the refusal, or take the device
// back from the tab that replaced this one (and be replaced again, without end).
const FINAL_REASONS = new Set(["server_disconnect", "verification_rejected", "verification_timeout",
  "verification_failed", "key_mismatch", "key_binding_invalid", "encryption_unavailable"]);
// After these the page offers to start over with a fresh identity.
export const IDENTITY_REASONS = new Set(["key_mismatch", "server_keys_changed"]);

// The wait before reconnect attempt `attempt` (0 for the first): doubling up to half a minute,
// each drawn from its upper half so that many pages that lost one device do not return at once.
export function reconnectDelay(attempt, random = Math.random) {
  const ceiling = Math.min(LONGEST_RETRY_MS, FIRST_RETRY_MS * 2 ** Math.min(attempt, 16));
  return Math.round(ceiling * (0.5 + random() / 2));
}

// The device keys this browser paired with, by device id; a device that later shows other keys
// is not taken for that device.
export function forgetServerKeys(storage = window.localStorage) {
  for (let i = storage.length - 1; i >= 0; i -= 1) {
    const key = storage.key(i);
    if (key && key.startsWith(PIN_KEY)) storage.removeItem(key);
  }
}

export class Connection extends EventTarget {
  constructor(identity, { location = window.location, WebSocketImpl = window.WebSocket, storage = window.localStorage,
    random = Math.random } = {}) {
    super();
    this.storage = storage;
    this.identity = identity;
    this.location = location;
    this.WebSocketImpl = WebSocketImpl;
    this.random = random;
    this.browser = describeBrowser();
    this.state = "stopped";
    this.socket = null;
    this.heartbeat = null;
    this.reconnectTimer = null;
    this.attempts = 0;
    this.stopped = false;
    this.resetLink();
  }

  // What belongs to one socket: the device's keys as this connection learnt them, the admission
  // step, the heartbeat count and the texts waiting for the device to take them.
  resetLink() {
    this.server = { id: null, name: null, publicKey: null, signingPublicKey: null };
    this.handshakeSignature = null;
    this.connectionId = null;
    this.verificationId = null;
    this.closing = false;
    this.deferredAdmission = null;
    this.beatsSent = 0;
    this.beatsAnswered = 0;
    this.pending = [];
  }

  start() {
    this.stopped = false;
    this.attempts = 0;
    this.open();
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.reconnectTimer);
    this.stopHeartbeat();
    if (this.socket) this.socket.close(1000, "client_closed");
  }

  open() {
    clearTimeout(this.reconnectTimer);
    this.resetLink();
    this.setState("connecting");
    const url = socketUrl(this.location, deviceInfoParam(this.identity, this.browser));
    const socket = new this.WebSocketImpl(url);
    this.socket = socket;
    socket.addEventListener("message", (event) => this.onFrame(event.data));
    socket.addEventListener("close", (event) => this.onClose(socket, event));
    socket.addEventListener("error", () => {
      if (socket === this.socket) this.notice(t("connectionFailed"), "error");
    });
  }

  onClose(socket, event) {
    if (socket !== this.socket) return;
    this.stopHeartbeat();
    this.socket = null;
    this.failPending();
    if (this.stopped || this.state === "stopped" || this.state === "unavailable") return;
    const retryInMs = reconnectDelay(this.attempts, this.random);
    this.attempts += 1;
    this.setState("retrying", event.reason || `code ${event.code}`, retryInMs);
    this.reconnectTimer = setTimeout(() => this.open(), retryInMs);
  }

  // The user's own reconnect: the back-off starts over.
  reconnect() {
    const old = this.socket;
    this.socket = null;
    if (old) old.close(1000, "client_reconnect");
    this.failPending();
    this.stopped = false;
    this.attempts = 0;
    this.open();
  }

  // Stops retrying: the user decides, through the Reconnect button, when to try again.
  giveUp(reason, state = "stopped") {
    this.stopHeartbeat();
    this.failPending();
    clearTimeout(this.reconnectTimer);
    this.setState(state, reason);
  }

  sendFrame(frame) {
    if (!this.socket || this.socket.readyState !== 1 || this.closing) return false;
    this.socket.send(JSON.stringify(frame));
    return true;
  }

  sendEncrypted(message) {
    if (!this.server.publicKey) return false;
    return this.sendFrame(sealEnvelope(message, this.identity, this.server.publicKey));
  }

  // Sends a chat text; the returned message is what the page shows as ours, or null when the
  // connection cannot take it now. A "sent" event follows once the device has taken it.
  sendText(content) {
    if (this.state !== "connected" || !content) return null;
    const message = textMessage(this.identity, this.server.id, content);
    if (!this.sendEncrypted(message)) return null;
    // The device answers heartbeats in order: the answer to the one sent right after the text
    // says that the text was taken in.
    this.pending.push({ id: message.id, beat: this.beatsSent });
    this.sendHeartbeat();
    return message;
  }

  sendHeartbeat() {
    if (this.sendEncrypted(heartbeatMessage(this.identity, this.server.id))) this.beatsSent += 1;
  }

  onHeartbeatReply() {
    this.beatsAnswered += 1;
    const taken = this.pending.filter((text) => text.beat < this.beatsAnswered);
    this.pending = this.pending.filter((text) => text.beat >= this.beatsAnswered);
    for (const text of taken) this.dispatchEvent(new CustomEvent("sent", { detail: { id: text.id, ok: true } }));
  }

  failPending() {
    const lost = this.pending;
    this.pending = [];
    for (const text of lost) this.dispatchEvent(new CustomEvent("sent", { detail: { id: text.id, ok: false } }));
  }

  submitCode(code) {
    if (!this.verificationId) return false;
    this.setState("verifying");
    return this.sendFrame(verificationCodeFrame(code, this.verificationId));
  }

  // An offered file goes through the browser's own download of the token link (the page never
  // holds the file); the device then learns that the browser took it.
  downloadLink(offer) {
    // Only this server's own download route; an offer cannot send the page elsewhere.
    if (typeof offer.url !== "string" || !offer.url.startsWith("/files/")) return null;
    return offer.url;
  }

  reportDownload(offer) {
    return this.sendEncrypted(fileReceivedMessage(this.identity, offer.transferId, offer.fileName));
  }

  onFrame(data) {
    if (typeof data !== "string") return;
    let frame;
    try {
      frame = JSON.parse(data);
    } catch (_) {
      return;
    }
    if (!frame || typeof frame !== "object") return;
    switch (frame.type) {
      case "handshake":
        return this.onServerHandshake(frame);
      case "key_exchange":
        return this.onServerKeyExchange(frame);
      case "verification_required":
        this.verificationId = frame.verificationId;
        this.connectionId = typeof frame.verificationId === "string" ? frame.verificationId : null;
        if (!this.checkHandshakeSignature()) return undefined;
        return this.setState("code");
      case "verification_response":
        if (frame.success) {
          this.rememberServerName(frame.device_info?.name);
          return this.setState("verifying");
        }
        this.notice(codeRefusalText(frame.message), "error");
        return this.setState("code");
      case "trust_challenge":
        this.setState("proving");
        return this.sendFrame(trustResponseFrame(this.identity, String(frame.challenge)));
      case "device_info":
        return this.onAdmitted(frame);
      case "encrypted_message":
        return this.onEnvelope(frame);
      case "disconnect":
        return this.onDisconnect(frame.reason);
      case "error":
        this.notice(errorText(frame.code), "error");
        if (frame.code === "ENCRYPTION_UNAVAILABLE") return this.giveUp("encryption_unavailable", "unavailable");
        return undefined;
      default:
        return undefined;
    }
  }

  // The device's first words on this socket: its id and encryption key, and a signature over the
  // connection id that its signing key (from its key exchange) must confirm. A second handshake
  // cannot change what the first said.
  onServerHandshake(frame) {
    if (this.server.publicKey) return;
    if (typeof frame.publicKey !== "string" || typeof frame.senderId !== "string") return;
    this.server.publicKey = frame.publicKey;
    this.server.id = frame.senderId;
    this.handshakeSignature = typeof frame.signature === "string" ? frame.signature : null;
    const info = deviceInfoParam(this.identity, this.browser);
    this.sendFrame(handshakeFrame(this.identity, info));
    this.sendFrame(deviceInfoFrame(this.identity, this.browser));
    if (this.state === "connecting") this.setState("waiting");
    this.startHeartbeat();
  }

  onServerKeyExchange(frame) {
    if (this.server.signingPublicKey || !this.server.publicKey) return;
    if (frame.publicKey !== this.server.publicKey || typeof frame.signingPublicKey !== "string") return;
    this.server.signingPublicKey = frame.signingPublicKey;
    const pinned = this.pinnedKeys();
    if (pinned && (pinned.publicKey !== this.server.publicKey || pinned.signingPublicKey !== this.server.signingPublicKey)) {
      this.refuseServer();
      return;
    }
    if (!this.checkHandshakeSignature()) return;
    // With verification switched off the device admits us before it answers our handshake.
    const admission = this.deferredAdmission;
    this.deferredAdmission = null;
    if (admission) this.onAdmitted(admission);
  }

  // Once both the signing key and the connection id are known, the handshake's signature must
  // verify; a device that cannot sign for its own handshake is not the device it claims to be.
  checkHandshakeSignature() {
    if (!this.server.signingPublicKey || !this.connectionId || !this.handshakeSignature) return true;
    if (verifyText(this.connectionId, this.handshakeSignature, this.server.signingPublicKey)) return true;
    this.refuseServer();
    return false;
  }

  refuseServer() {
    this.notice(t("serverKeysChanged"), "error");
    this.giveUp("server_keys_changed");
    const socket = this.socket;
    this.socket = null;
    if (socket) socket.close(1000, "server_keys_changed");
  }

  pinnedKeys() {
    if (!this.server.id) return null;
    try {
      return JSON.parse(this.storage?.getItem(PIN_KEY + this.server.id) || "null");
    } catch (_) {
      return null;
    }
  }

  onAdmitted(frame) {
    if (frame.isWebDevice === true) return;
    // Admission counts once the device's keys are known (and checked against the pinned ones).
    if (!this.server.signingPublicKey) {
      this.deferredAdmission = frame;
      return;
    }
    // The first admission pins the keys for this device id: every later connection must show them.
    if (!this.pinnedKeys() && this.server.id) {
      this.storage?.setItem(PIN_KEY + this.server.id, JSON.stringify(
        { publicKey: this.server.publicKey, signingPublicKey: this.server.signingPublicKey }));
    }
    this.rememberServerName(frame.name);
    if (!this.server.name && this.server.id) this.server.name = this.storage?.getItem(NAME_KEY + this.server.id) || null;
    this.verificationId = null;
    this.attempts = 0;
    this.setState("connected");
  }

  onEnvelope(envelope) {
    if (!this.server.publicKey) return;
    const { message, error } = openEnvelope(envelope, this.identity, this.server);
    if (error) {
      this.notice(t("messageDropped"), "warning");
      return;
    }
    switch (message.type) {
      case "text":
        this.dispatchEvent(new CustomEvent("text", { detail: { message } }));
        break;
      case "web_file_send":
        this.dispatchEvent(new CustomEvent("file", { detail: { offer: message } }));
        break;
      case "heartbeat_reply":
        this.onHeartbeatReply();
        break;
      case "file_info_ack":
      case "chunk_received":
      case "transfer_confirmed":
      case "cancel_transfer":
      case "transfer_cancel":
      case "background_mode_status":
        this.dispatchEvent(new CustomEvent("transfer", { detail: { message } }));
        break;
      default:
        break;
    }
  }

  // The device turns this connection away and closes it 100 ms later; nothing sent meanwhile
  // would arrive, so nothing more is sent and what waited is reported as not sent.
  onDisconnect(reason) {
    this.closing = true;
    this.stopHeartbeat();
    this.failPending();
    this.notice(disconnectText(reason), "error");
    if (FINAL_REASONS.has(reason))
      this.giveUp(reason, reason === "encryption_unavailable" ? "unavailable" : "stopped");
  }

  // The device's name as it last told us, so a returning browser can show it before it is told again.
  rememberServerName(name) {
    if (typeof name !== "string" || !name.trim()) return;
    this.server.name = name;
    if (this.server.id) this.storage?.setItem(NAME_KEY + this.server.id, name);
  }

  startHeartbeat() {
    this.stopHeartbeat();
    this.heartbeat = setInterval(() => {
      if (this.state === "connected") this.sendHeartbeat();
    }, HEARTBEAT_MS);
  }

  stopHeartbeat() {
    clearInterval(this.heartbeat);
    this.heartbeat = null;
  }

  setState(state, reason = "", retryInMs = 0) {
    this.state = state;
    this.dispatchEvent(new CustomEvent("state", { detail: { state, reason, retryInMs } }));
  }

  notice(text, level = "info") {
    this.dispatchEvent(new CustomEvent("notice", { detail: { text, level } }));
  }
}
