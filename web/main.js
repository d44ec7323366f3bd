// The page: shows the connection state, the code prompt and the chat with the device, in the
// browser's language.
import { ready } from "./js/crypto.js";
import { forgetIdentity, loadOrCreateIdentity } from "./js/identity.js";
import { Connection, IDENTITY_REASONS, forgetServerKeys } from "./js/connection.js";
import { pickLanguage, t, useLanguage } from "./js/texts.js";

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

function fileBubble(connection, offer) {
  const size = Number.isFinite(offer.fileSize) ? t("bytes", { size: offer.fileSize }) : "?";
  const item = bubble(`${offer.fileName} (${size})`, false, offer.timestamp);
  const href = connection.downloadLink(offer);
  if (!href) return;
  // The browser's own download of the token link: the file never passes through page memory.
  const link = document.createElement("a");
  link.href = href;
  link.download = typeof offer.fileName === "string" ? offer.fileName : "";
  link.textContent = ` ${t("download")}`;
  link.addEventListener("click", () => connection.reportDownload(offer));
  item.querySelector(".text").append(link);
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
  window.tavlimo = { connection, identity };

  connection.addEventListener("state", (e) => render(connection, e.detail.state, e.detail.reason, e.detail.retryInMs));
  connection.addEventListener("notice", (e) => showNotice(e.detail.text, e.detail.level));
  connection.addEventListener("text", (e) => bubble(e.detail.message.content, false, e.detail.message.timestamp));
  connection.addEventListener("file", (e) => fileBubble(connection, e.detail.offer));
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
