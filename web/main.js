// The page: shows the connection state, the code prompt and the chat with the device, in the
// browser's language.
import { ready } from "./js/crypto.js";
import { forgetIdentity, loadOrCreateIdentity } from "./js/identity.js";
import { Connection, IDENTITY_REASONS, forgetServerKeys } from "./js/connection.js";
import { UploadQueue } from "./js/upload.js";
import { formatSize, pickLanguage, t, useLanguage } from "./js/texts.js";

const $ = (id) => document.getElementById(id);

const STATE_TEXT = {
  connecting: "stateConnecting",
  waiting: "stateWaiting",
  code: "stateCode",
  verifying: "stateVerifying",
  proving: "stateProving",
  connected: "stateConnected",
  retrying: "stateRetrying",
  stopped: "stateStopped",
  unavailable: "stateUnavailable",
};
const DOWN_STATES = new Set(["retrying", "stopped", "unavailable"]);
// The user decides when to try again: the device turned this page away, or cannot encrypt.
const STOPPED_STATES = new Set(["stopped", "unavailable"]);

function translatePage() {
  document.documentElement.lang = useLanguage(pickLanguage());
  for (const node of document.querySelectorAll("[data-text]")) node.textContent = t(node.dataset.text);
  for (const node of document.querySelectorAll("[data-placeholder]")) node.placeholder = t(node.dataset.placeholder);
  for (const node of document.querySelectorAll("[data-label]")) node.setAttribute("aria-label", t(node.dataset.label));
}

function showNotice(text, level) {
  const box = $("notice");
  box.textContent = text;
  box.className = `notice ${level === "info" ? "info" : ""}`;
  box.hidden = !text;
}

function bubble(text, mine, when) {
  const item = document.createElement("div");
  item.className = mine ? "bubble mine" : "bubble";
  item.dataset.from = mine ? "me" : "device";
  const body = document.createElement("span");
  body.className = "text";
  body.textContent = text;
  const time = document.createElement("span");
  time.className = "time";
  const at = new Date(when);
  time.textContent = (isNaN(at) ? new Date() : at).toLocaleTimeString();
  item.append(body, time);
  $("chat").append(item);
  item.scrollIntoView({ block: "end" });
  return item;
}

// Our own text: "sending" until the device has taken it, then "sent" (or "not sent").
function ownBubble(message) {
  const item = bubble(message.content, true, message.timestamp);
  item.dataset.id = message.id;
  item.dataset.status = "sending";
  const status = document.createElement("span");
  status.className = "status";
  status.textContent = t("sending");
  item.querySelector(".time").append(" · ", status);
}

function markSent(id, ok) {
  const item = [...document.querySelectorAll(".bubble.mine")].find((node) => node.dataset.id === id);
  if (!item) return;
  item.dataset.status = ok ? "sent" : "failed";
  item.querySelector(".status").textContent = t(ok ? "sent" : "failed");
}

// A file in the chat, ours or the device's: its name and size, and a line for its state.
function fileBubble(name, size, mine, when) {
  const item = bubble("", mine, when);
  item.classList.add("file");
  const title = document.createElement("span");
  title.className = "file-name";
  title.textContent = name;
  const meta = document.createElement("span");
  meta.className = "file-meta";
  meta.textContent = formatSize(size);
  const status = document.createElement("span");
  status.className = "file-status";
  item.querySelector(".text").append(title, meta, status);
  return { item, status };
}

// A file the device offers: one click hands the token link to the browser's own download, so
// the file streams to disk and never passes through page memory; the device then learns that
// the browser took it.
function offerBubble(connection, offer) {
  const name = typeof offer.fileName === "string" ? offer.fileName : "?";
  const { item, status } = fileBubble(name, offer.fileSize, false, offer.timestamp);
  item.dataset.transferId = String(offer.transferId ?? "");
  const href = connection.downloadLink(offer);
  if (!href) return;
  item.dataset.state = "offered";
  const link = document.createElement("a");
  link.className = "action";
  link.href = href;
  link.download = name;
  link.textContent = t("download");
  link.addEventListener("click", () => {
    connection.reportDownload(offer);
    item.dataset.state = "downloaded";
    status.textContent = t("downloadStarted");
  });
  item.querySelector(".text").append(link);
}

const UPLOAD_STATE_TEXT = {
  queued: "uploadQueued",
  announcing: "uploadAnnouncing",
  confirming: "uploadConfirming",
  completed: "uploadCompleted",
};

function uploadStatusText(upload) {
  if (upload.state === "sending") {
    const percent = Math.floor(upload.progress * 100);
    const speed = upload.speed > 0 ? ` · ${t("speed", { speed: formatSize(Math.round(upload.speed)) })}` : "";
    return `${t("uploadSending")} ${percent}%${speed}`;
  }
  return t(UPLOAD_STATE_TEXT[upload.state] ?? upload.reason);
}

// A file this page sends: progress, speed and a cancel button until it ends, then how it ended.
function uploadBubble(upload) {
  const { item, status } = fileBubble(upload.name, upload.size, true, Date.now());
  item.dataset.transferId = upload.transferId;
  const bar = document.createElement("progress");
  bar.max = 1;
  const cancel = document.createElement("button");
  cancel.type = "button";
  cancel.className = "cancel";
  cancel.textContent = t("cancel");
  cancel.addEventListener("click", () => upload.cancel());
  item.querySelector(".text").append(bar, cancel);
  const show = () => {
    item.dataset.state = upload.state;
    bar.value = upload.progress;
    bar.hidden = upload.finished && upload.state !== "completed";
    cancel.hidden = upload.finished;
    status.textContent = uploadStatusText(upload);
  };
  upload.addEventListener("change", show);
  show();
}

// Files come from the picker or are dropped anywhere on the page; a drop is never left to the
// browser, which would open the file in place of the page.
function acceptFiles(connection, uploads) {
  const input = $("file-input");
  $("attach").addEventListener("click", () => input.click());
  input.addEventListener("change", () => {
    if (connection.state === "connected") uploads.add(input.files);
    input.value = "";
  });
  const carriesFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes("Files");
  const zone = $("drop-zone");
  document.addEventListener("dragover", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    zone.hidden = connection.state !== "connected";
  });
  document.addEventListener("dragleave", (event) => {
    if (!event.relatedTarget) zone.hidden = true;
  });
  document.addEventListener("drop", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    zone.hidden = true;
    if (connection.state === "connected") uploads.add(event.dataTransfer.files);
  });
}

function render(connection, state, reason, retryInMs) {
  const connected = state === "connected";
  $("state-text").textContent = t(STATE_TEXT[state], { seconds: Math.max(1, Math.round(retryInMs / 1000)) });
  $("state-dot").className = "dot " + (connected ? "connected" : DOWN_STATES.has(state) ? "down" : "pending");
  $("peer-name").textContent = connection.server.name || "Tavlimo";
  $("code-panel").hidden = state !== "code";
  $("reconnect").hidden = !STOPPED_STATES.has(state);
  $("identity-panel").hidden = !(STOPPED_STATES.has(state) && IDENTITY_REASONS.has(reason));
  $("message-input").disabled = !connected;
  $("attach").disabled = !connected;
  $("send").disabled = !connected;
  document.body.dataset.state = state;
  document.body.dataset.reason = reason || "";
  if (state === "code") $("code-input").focus();
  if (connected) showNotice("", "info");
}

async function main() {
  translatePage();
  await ready();
  const identity = loadOrCreateIdentity();
  const connection = new Connection(identity);
  const uploads = new UploadQueue(connection);
  window.tavlimo = { connection, identity, uploads };

  connection.addEventListener("state", (e) => render(connection, e.detail.state, e.detail.reason, e.detail.retryInMs));
  connection.addEventListener("notice", (e) => showNotice(e.detail.text, e.detail.level));
  connection.addEventListener("text", (e) => bubble(e.detail.message.content, false, e.detail.message.timestamp));
  connection.addEventListener("file", (e) => offerBubble(connection, e.detail.offer));
  uploads.addEventListener("added", (e) => uploadBubble(e.detail.upload));
  acceptFiles(connection, uploads);
  connection.addEventListener("sent", (e) => markSent(e.detail.id, e.detail.ok));

  $("code-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const code = $("code-input").value.trim();
    if (!/^\d{6}$/.test(code)) {
      showNotice(t("codeHasSixDigits"), "error");
      return;
    }
    showNotice("", "info");
    $("code-input").value = "";
    connection.submitCode(code);
  });
  $("composer").addEventListener("submit", (event) => {
    event.preventDefault();
    const input = $("message-input");
    const sent = connection.sendText(input.value);
    if (sent) {
      ownBubble(sent);
      input.value = "";
    } else if (input.value) {
      showNotice(t("notSent"), "error");
    }
  });
  $("reconnect").addEventListener("click", () => {
    showNotice("", "info");
    connection.reconnect();
  });
  // A device that no longer knows this browser's keys (or shows keys this browser never paired
  // with) is paired again from scratch: a new identity, and no remembered device keys.
  $("fresh-identity").addEventListener("click", () => {
    connection.stop();
    forgetIdentity();
    forgetServerKeys();
    window.location.reload();
  });
  connection.start();
}

main().catch(() => {
  showNotice(t("pageFailed"), "error");
  document.body.dataset.state = "failed";
});
