// Files this browser sends to the device. Each goes as the device's receive side takes it from
// any other client: an encrypted "file_info", answered by "file_info_ack"; then the file in 1 MiB
// chunks read one slice at a time (a large file never sits in page memory), each sealed for the
// device's key as an "encrypted_file_chunk" and confirmed by "chunk_received", with at most a few
// chunks unconfirmed; the device's "transfer_confirmed" ends it. Uploads run one after another.
//
// An upload reports every change with a "change" event. Its state is one of
//   queued | announcing | sending | confirming | completed | failed | cancelled
// and `reason` says why it failed or who cancelled it (a key of the page's texts).
import { CHUNK_SIZE, chunkChecksum, chunkCount, chunkRange } from "./chunks.js";
import { randomId, sealBytes } from "./crypto.js";
import { cancelTransferMessage, encryptedChunkMessage, fileInfoMessage } from "./protocol.js";

const DEFAULT_WINDOW = 3;
// The device answers the announcement and every chunk; this long without a word from it ends
// the upload (its own receive gives up after 30 s without a chunk).
const SILENCE_MS = 30000;
// A chunk the device refuses this often (a checksum or decryption that keeps failing) ends the upload.
const MAX_REFUSALS = 3;
const SPEED_WINDOW_MS = 3000;
const FINAL = new Set(["completed", "failed", "cancelled"]);

export class Upload extends EventTarget {
  constructor(file, link, { timers = globalThis, now = () => performance.now() } = {}) {
    super();
    this.file = file;
    this.link = link;
    this.timers = timers;
    this.now = now;
    this.transferId = randomId(16);
    this.name = file.name;
    this.size = file.size;
    this.chunkSize = CHUNK_SIZE;
    this.totalChunks = chunkCount(file.size);
    this.state = "queued";
    this.reason = "";
    this.confirmedBytes = 0;
    this.speed = 0;
    this.window = DEFAULT_WINDOW;
    this.next = 0;
    this.resend = [];
    this.inFlight = new Map(); // chunk index -> its length
    this.confirmed = new Set();
    this.refusals = new Map();
    this.samples = [];
    this.pumping = false;
    this.silence = null;
  }

  get finished() {
    return FINAL.has(this.state);
  }

  get progress() {
    return this.size > 0 ? this.confirmedBytes / this.size : 0;
  }

  start() {
    if (this.state !== "queued") return;
    if (this.size === 0) {
      this.finish("failed", "uploadEmpty");
      return;
    }
    const announced = this.link.sendEncrypted(fileInfoMessage(this.link.identity, this.link.server.id, this));
    if (!announced) {
      this.finish("failed", "uploadConnectionLost");
      return;
    }
    this.setState("announcing");
    this.watchSilence();
  }

  cancel() {
    if (this.finished) return;
    if (this.state !== "queued") this.tellDevice("user_cancelled");
    this.finish("cancelled", "uploadCancelled");
  }

  // The connection to the device went away: whatever did not complete never will.
  lost() {
    if (!this.finished) this.finish("failed", "uploadConnectionLost");
  }

  // The device's window for chunks in flight ("background_mode_status").
  setWindow(size) {
    if (!Number.isInteger(size) || size < 1) return;
    this.window = Math.min(size, 8);
    this.pump();
  }

  // A reply of the device about this transfer.
  onDeviceMessage(message) {
    if (this.finished || this.state === "queued") return;
    this.watchSilence();
    switch (message.type) {
      case "file_info_ack":
        if (this.state !== "announcing") return;
        if (message.accepted === false) {
          this.finish("failed", "uploadRefused");
          return;
        }
        this.setState("sending");
        this.pump();
        return;
      case "chunk_received":
        this.onChunkReceived(message.chunkIndex, message.checksumMatch === true);
        return;
      case "transfer_confirmed":
        if (message.success === true) {
          this.confirmedBytes = this.size;
          this.finish("completed", "");
        } else {
          this.finish("failed", "uploadDeviceFailed");
        }
        return;
      case "cancel_transfer":
      case "transfer_cancel":
        if (message.reason === "timeout") this.finish("failed", "uploadDeviceTimedOut");
        else this.finish("cancelled", "uploadCancelledByDevice");
        return;
      default:
        return;
    }
  }

  onChunkReceived(index, matched) {
    const length = this.inFlight.get(index);
    if (length === undefined) return;
    this.inFlight.delete(index);
    if (!matched) {
      const refusals = (this.refusals.get(index) ?? 0) + 1;
      this.refusals.set(index, refusals);
      if (refusals >= MAX_REFUSALS) {
        this.tellDevice("chunk_refused");
        this.finish("failed", "uploadChunkRefused");
        return;
      }
      this.resend.push(index);
      this.pump();
      return;
    }
    this.confirmed.add(index);
    this.confirmedBytes += length;
    this.sample();
    if (this.confirmed.size === this.totalChunks) this.setState("confirming");
    else this.changed();
    this.pump();
  }

  // Sends chunks while the window has room; one pump at a time, as reading a slice waits.
  async pump() {
    if (this.pumping) return;
    this.pumping = true;
    try {
      while (this.state === "sending" && this.inFlight.size < this.window) {
        const index = this.resend.length ? this.resend.shift() : this.next < this.totalChunks ? this.next++ : null;
        if (index === null) break;
        if (!(await this.sendChunk(index))) {
          this.finish("failed", "uploadConnectionLost");
          break;
        }
      }
    } catch (_) {
      if (!this.finished) {
        this.tellDevice("read_failed");
        this.finish("failed", "uploadReadFailed");
      }
    } finally {
      this.pumping = false;
    }
  }

  async sendChunk(index) {
    const { start, end } = chunkRange(index, this.size);
    const bytes = new Uint8Array(await this.file.slice(start, end).arrayBuffer());
    if (bytes.length !== end - start) throw new Error("the file changed while it was sent");
    if (this.state !== "sending") return true;
    const { ciphertext, iv } = sealBytes(bytes, this.link.server.publicKey, this.link.identity.keys);
    const sent = this.link.sendFrame(encryptedChunkMessage(this.link.identity, this.link.server.id, {
      transferId: this.transferId, index, length: bytes.length, offset: start, isLast: end >= this.size,
      checksum: chunkChecksum(bytes), ciphertext, iv,
    }));
    if (sent) this.inFlight.set(index, bytes.length);
    return sent;
  }

  tellDevice(reason) {
    this.link.sendEncrypted(cancelTransferMessage(this.link.identity, this.link.server.id, this.transferId, reason));
  }

  watchSilence() {
    this.timers.clearTimeout(this.silence);
    this.silence = this.timers.setTimeout(() => {
      if (this.finished) return;
      this.tellDevice("timeout");
      this.finish("failed", "uploadDeviceSilent");
    }, SILENCE_MS);
  }

  // Bytes per second over the last few seconds of confirmations.
  sample() {
    const at = this.now();
    this.samples.push({ at, bytes: this.confirmedBytes });
    while (this.samples.length > 2 && at - this.samples[0].at > SPEED_WINDOW_MS) this.samples.shift();
    const first = this.samples[0];
    const seconds = (at - first.at) / 1000;
    if (seconds > 0) this.speed = (this.confirmedBytes - first.bytes) / seconds;
  }

  finish(state, reason) {
    this.timers.clearTimeout(this.silence);
    this.silence = null;
    this.inFlight.clear();
    this.resend = [];
    this.reason = reason;
    if (state !== "completed") this.speed = 0;
    this.setState(state);
  }

  setState(state) {
    this.state = state;
    this.changed();
  }

  changed() {
    this.dispatchEvent(new CustomEvent("change", { detail: { upload: this } }));
  }
}

// The uploads of this page, sent one at a time in the order they were picked. `link` is the
// connection to the device: it offers sendEncrypted, sendFrame, identity and server, and its
// "transfer" and "state" events.
export class UploadQueue extends EventTarget {
  constructor(link, options = {}) {
    super();
    this.link = link;
    this.options = options;
    this.uploads = [];
    this.window = DEFAULT_WINDOW;
    link.addEventListener("transfer", (event) => this.onDeviceMessage(event.detail.message));
    link.addEventListener("state", (event) => {
      if (event.detail.state !== "connected") for (const upload of this.uploads) upload.lost();
    });
  }

  // Queues each file; the new uploads are returned so that the page can show them.
  add(files) {
    const added = [...files].map((file) => {
      const upload = new Upload(file, this.link, this.options);
      upload.window = this.window;
      upload.addEventListener("change", () => {
        if (upload.finished) this.startNext();
      });
      return upload;
    });
    this.uploads.push(...added);
    for (const upload of added) this.dispatchEvent(new CustomEvent("added", { detail: { upload } }));
    this.startNext();
    return added;
  }

  startNext() {
    if (this.uploads.some((upload) => !upload.finished && upload.state !== "queued")) return;
    const next = this.uploads.find((upload) => upload.state === "queued");
    if (next) next.start();
  }

  onDeviceMessage(message) {
    if (message.type === "background_mode_status") {
      if (Number.isInteger(message.maxConcurrentChunks)) {
        this.window = message.maxConcurrentChunks;
        for (const upload of this.uploads) upload.setWindow(this.window);
      }
      return;
    }
    const upload = this.uploads.find((candidate) => candidate.transferId === message.transferId);
    if (upload) upload.onDeviceMessage(message);
  }
}
