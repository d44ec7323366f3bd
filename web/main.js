// The page: shows the connection state, the code prompt and the chat with the device.
import { ready } from "./js/crypto.js";
import { loadOrCreateIdentity } from "./js/identity.js";
import { Connection } from "./js/connection.js";

const $ = (id) => document.getElementById(id);

const STATE_TEXT = {
  connecting: "Connecting…",
  waiting: "Waiting for the device…",
  code: "Enter the code shown on the device",
  verifying: "Checking…",
  proving: "Recognising this browser…",
  connected: "Connected, encrypted",
  closed: "Disconnected, retrying…",
  rejected: "Disconnected",
};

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

function fileBubble(connection, offer) {
  const item = bubble(`${offer.fileName} (${offer.fileSize ?? "?"} bytes)`, false, offer.timestamp);
  const link = document.createElement("a");
  link.href = "#";
  link.textContent = " Download";
  link.addEventListener("click", async (event) => {
    event.preventDefault();
    try {
      const blob = await connection.download(offer);
      const save = document.createElement("a");
      save.href = URL.createObjectURL(blob);
      save.download = offer.fileName;
      save.click();
      setTimeout(() => URL.revokeObjectURL(save.href), 10000);
    } catch (error) {
      showNotice(`The file could not be downloaded: ${error.message}`, "error");
    }
  });
  item.querySelector(".text").append(link);
}

function render(connection, state, reason) {
  const connected = state === "connected";
  $("state-text").textContent = STATE_TEXT[state] + (reason && !connected ? ` (${reason})` : "");
  $("state-dot").className = "dot " + (connected ? "connected" : state === "closed" || state === "rejected" ? "down" : "pending");
  $("peer-name").textContent = connection.server.name || "Tavlimo";
  $("code-panel").hidden = state !== "code";
  $("reconnect").hidden = state !== "rejected";
  $("message-input").disabled = !connected;
  $("send").disabled = !connected;
  document.body.dataset.state = state;
  if (state === "code") $("code-input").focus();
  if (connected) showNotice("", "info");
}

async function main() {
  await ready();
  const identity = loadOrCreateIdentity();
  const connection = new Connection(identity);
  window.tavlimo = { connection, identity };

  connection.addEventListener("state", (e) => render(connection, e.detail.state, e.detail.reason));
  connection.addEventListener("notice", (e) => showNotice(e.detail.text, e.detail.level));
  connection.addEventListener("text", (e) => bubble(e.detail.message.content, false, e.detail.message.timestamp));
  connection.addEventListener("file", (e) => fileBubble(connection, e.detail.offer));

  $("code-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const code = $("code-input").value.trim();
    if (!/^\d{6}$/.test(code)) {
      showNotice("The code has six digits.", "error");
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
      bubble(sent.content, true, sent.timestamp);
      input.value = "";
    } else if (input.value) {
      showNotice("Not connected: the message was not sent.", "error");
    }
  });
  $("reconnect").addEventListener("click", () => connection.reconnect());
  connection.start();
}

main().catch((error) => {
  showNotice(`The page could not start: ${error.message}`, "error");
  document.body.dataset.state = "failed";
});
