// The WebSocket link to the device that served this page: key exchange, admission (code or
// trusted identity), encrypted chat and heartbeats. It reports through DOM events:
//   "state"   { state, reason }     connecting | waiting | code | verifying | proving | connected | closed | rejected
//   "text"    { message }           a chat message from the device
//   "file"    { offer }             a file the device offers for download
//   "notice"  { text, level }       something the user should read (errors included)
import { describeBrowser } from "./identity.js";
import {
  deviceInfoFrame, deviceInfoParam, handshakeFrame, heartbeatMessage, openEnvelope, sealEnvelope, socketUrl,
  textMessage, trustResponseFrame, verificationCodeFrame, fileReceivedMessage,
} from "./protocol.js";

const HEARTBEAT_MS = 8000;
const NAME_KEY = "tavlimo.serverName.";
const RECONNECT_MS = 3000;
// Reasons after which reconnecting on our own would only repeat the refusal.
const FINAL_REASONS = new Set(["verification_rejected", "verification_failed", "key_mismatch", "key_binding_invalid"]);

export class Connection extends EventTarget {
  constructor(identity, { location = window.location, WebSocketImpl = window.WebSocket, storage = window.localStorage } = {}) {
    super();
    this.storage = storage;
    this.identity = identity;
    this.location = location;
    this.WebSocketImpl = WebSocketImpl;
    this.browser = describeBrowser();
    this.server = { id: null, name: null, publicKey: null, signingPublicKey: null };
    this.state = "closed";
    this.verificationId = null;
    this.socket = null;
    this.heartbeat = null;
    this.reconnectTimer = null;
    this.stopped = false;
  }

  start() {
    this.stopped = false;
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
    this.setState("connecting");
    const url = socketUrl(this.location, deviceInfoParam(this.identity, this.browser));
    const socket = new this.WebSocketImpl(url);
    this.socket = socket;
    socket.addEventListener("message", (event) => this.onFrame(event.data));
    socket.addEventListener("close", (event) => this.onClose(socket, event));
    socket.addEventListener("error", () => this.notice("The connection to the device failed.", "error"));
  }

  onClose(socket, event) {
    if (socket !== this.socket) return;
    this.stopHeartbeat();
    this.socket = null;
    if (this.state === "rejected" || this.stopped) return;
    this.setState("closed", event.reason || `code ${event.code}`);
    this.reconnectTimer = setTimeout(() => this.open(), RECONNECT_MS);
  }

  reconnect() {
    if (this.socket) this.socket.close(1000, "client_reconnect");
    this.socket = null;
    this.open();
  }

  sendFrame(frame) {
    if (!this.socket || this.socket.readyState !== 1) return false;
    this.socket.send(JSON.stringify(frame));
    return true;
  }

  sendEncrypted(message) {
    if (!this.server.publicKey) return false;
    return this.sendFrame(sealEnvelope(message, this.identity, this.server.publicKey));
  }

  // Sends a chat text; the returned message is what the page shows as ours, or null when the
  // connection is not ready for it.
  sendText(content) {
    if (this.state !== "connected" || !content) return null;
    const message = textMessage(this.identity, this.server.id, content);
    return this.sendEncrypted(message) ? message : null;
  }

  submitCode(code) {
    if (!this.verificationId) return false;
    this.setState("verifying");
    return this.sendFrame(verificationCodeFrame(code, this.verificationId));
  }

  // Fetches an offered file through the token-protected download route and reports receipt.
  async download(offer) {
    // Only this server's own download route; an offer cannot send the page elsewhere.
    if (typeof offer.url !== "string" || !offer.url.startsWith("/files/")) throw new Error("not a download link");
    const response = await fetch(offer.url, { cache: "no-store", credentials: "omit" });
    if (!response.ok) throw new Error(`download failed (${response.status})`);
    const blob = await response.blob();
    this.sendEncrypted(fileReceivedMessage(this.identity, offer.transferId, offer.fileName));
    return blob;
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
      case "key_exchange":
        return this.onServerKeys(frame);
      case "verification_required":
        this.verificationId = frame.verificationId;
        this.codeLength = frame.codeLength || 6;
        return this.setState("code");
      case "verification_response":
        if (frame.success) {
          this.rememberServerName(frame.device_info?.name);
          return this.setState("verifying");
        }
        this.notice(frame.message || "The code was not accepted.", "error");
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
        return this.notice(frame.message || frame.code || "The device reported an error.", "error");
      default:
        return undefined;
    }
  }

  onServerKeys(frame) {
    if (typeof frame.publicKey === "string") this.server.publicKey = frame.publicKey;
    if (typeof frame.signingPublicKey === "string") this.server.signingPublicKey = frame.signingPublicKey;
    if (typeof frame.senderId === "string") this.server.id = frame.senderId;
    if (frame.type !== "handshake") return;
    const info = deviceInfoParam(this.identity, this.browser);
    this.sendFrame(handshakeFrame(this.identity, info));
    this.sendFrame(deviceInfoFrame(this.identity, this.browser));
    if (this.state === "connecting") this.setState("waiting");
    this.startHeartbeat();
  }

  onAdmitted(frame) {
    if (frame.isWebDevice === true) return;
    if (typeof frame.id === "string" && !this.server.id) this.server.id = frame.id;
    this.rememberServerName(frame.name);
    if (!this.server.name && this.server.id) this.server.name = this.storage?.getItem(NAME_KEY + this.server.id) || null;
    this.verificationId = null;
    this.setState("connected");
  }

  onEnvelope(envelope) {
    if (!this.server.publicKey) return;
    const { message, error } = openEnvelope(envelope, this.identity, this.server);
    if (error) {
      this.notice(`A message from the device was dropped (${error}).`, "warning");
      return;
    }
    switch (message.type) {
      case "text":
        this.dispatchEvent(new CustomEvent("text", { detail: { message } }));
        break;
      case "web_file_send":
        this.dispatchEvent(new CustomEvent("file", { detail: { offer: message } }));
        break;
      default:
        break;
    }
  }

  onDisconnect(reason) {
    const texts = {
      verification_rejected: "The device declined this browser.",
      verification_timeout: "The code expired. Reconnect to get a new one.",
      verification_failed: "Too many wrong codes.",
      key_mismatch: "This browser's keys do not match what the device remembers.",
    };
    this.notice(texts[reason] || `The device closed the connection (${reason}).`, "error");
    if (FINAL_REASONS.has(reason) || reason === "verification_timeout") {
      this.stopHeartbeat();
      this.setState("rejected", reason);
    }
  }

  // The device's name as it last told us, so a returning browser can show it before it is told again.
  rememberServerName(name) {
    if (typeof name !== "string" || !name.trim()) return;
    this.server.name = name;
    if (this.server.id) this.storage?.setItem(NAME_KEY + this.server.id, name);
  }

  startHeartbeat() {
    this.stopHeartbeat();
    this.heartbeat = setInterval(() => this.sendEncrypted(heartbeatMessage(this.identity, this.server.id)), HEARTBEAT_MS);
  }

  stopHeartbeat() {
    clearInterval(this.heartbeat);
    this.heartbeat = null;
  }

  setState(state, reason = "") {
    this.state = state;
    this.dispatchEvent(new CustomEvent("state", { detail: { state, reason } }));
  }

  notice(text, level = "info") {
    this.dispatchEvent(new CustomEvent("notice", { detail: { text, level } }));
  }
}
