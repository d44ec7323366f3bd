// Drives a browser that the program already trusts through a chat, for
// transfer_chat_xcb_browser_test.cpp. Arguments: the page's address and the identity the
// browser keeps in its storage. One line per step (file paths and names travel after a tab):
//   out "CONNECTED"   the page is connected, no code asked
//   in  "SEND <text>"             the page sends the text      out "SENT" once the device took it
//   in  "EXPECT <text>"                                        out "GOT" once a text from the
//                                                              device with exactly that content shows
//   in  "UPLOAD\t<path>"          the page's file input is given the file; its first chunk reaches
//                                 the device, the next ones are held back, as on a stalled network
//                                                              out "HELD" once one is held
//   in  "RELEASE"                 the held chunks go on        out "UPLOADED" once the page shows
//                                                              the upload completed
//   in  "DOWNLOAD"                the device's newest offer is downloaded as a user clicks it
//                                                              out "DOWNLOADED\t<name>\t<sha256>"
// Anything else ends the drive. Any failure prints "FAIL <reason>" and exits non-zero.
import { createHash } from "node:crypto";
import { readFile } from "node:fs/promises";

import { drive, say, watch } from "../web/driver_session.mjs";

const [url, identity] = process.argv.slice(2);
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const argument = (line) => line.slice(line.indexOf(" ") + 1);
const fail = (text) => { throw new Error(text); };

// Frames this large are sealed file chunks (1 MiB each); every other frame is far smaller.
const CHUNK_FRAME = 256 * 1024;

// The page's socket, passed through unchanged unless the upload step holds its chunks back.
class SocketGate {
  constructor() {
    this.holding = false;
    this.chunksPassed = 0;
    this.held = [];
    this.server = null;
    this.onHeld = () => {};
  }

  route(ws) {
    this.server = ws.connectToServer();
    ws.onMessage((message) => this.fromPage(message));
  }

  fromPage(message) {
    const chunk = message.length >= CHUNK_FRAME;
    if (this.holding && chunk && this.chunksPassed > 0) {
      this.held.push(message);
      this.onHeld();
      return;
    }
    if (chunk) this.chunksPassed += 1;
    this.server.send(message);
  }

  holdAfterOneChunk() {
    this.holding = true;
    this.chunksPassed = 0;
    return new Promise((resolve) => { this.onHeld = resolve; });
  }

  release() {
    this.holding = false;
    for (const message of this.held.splice(0)) this.server.send(message);
  }
}

function within(promise, ms, reason) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(reason)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function uploadEnded(page) {
  const bubble = page.locator(".bubble.mine.file").last();
  await page.waitForFunction((node) => ["completed", "failed", "cancelled"].includes(node.dataset.state),
    await bubble.elementHandle(), { timeout: 120000 });
  return bubble.getAttribute("data-state");
}

await drive(async ({ browser, nextLine }) => {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 390, height: 780 } });
  const page = watch(await context.newPage());
  const gate = new SocketGate();
  await page.routeWebSocket(/.*/, (ws) => gate.route(ws));
  await page.addInitScript((stored) => window.localStorage.setItem("tavlimo.identity.v1", stored), identity);
  await page.goto(url);
  await page.waitForSelector("body[data-state=connected]", { timeout: 30000 });
  say("CONNECTED");

  for (;;) {
    const line = await nextLine();
    if (line.startsWith("SEND ")) {
      await page.fill("#message-input", argument(line));
      await page.click("#send");
      await page.waitForSelector(".bubble.mine[data-status=sent]", { timeout: 30000 });
      say("SENT");
    } else if (line.startsWith("EXPECT ")) {
      await page.waitForFunction((wanted) => [...document.querySelectorAll(".bubble[data-from=device] .text")]
        .some((node) => node.textContent === wanted), argument(line), { timeout: 30000 });
      say("GOT");
    } else if (line.startsWith("UPLOAD\t")) {
      const held = gate.holdAfterOneChunk();
      await page.setInputFiles("#file-input", line.split("\t")[1]);
      await within(held, 60000, "no chunk to hold");
      say("HELD");
    } else if (line === "RELEASE") {
      gate.release();
      const ended = await uploadEnded(page);
      if (ended !== "completed") fail(`upload ended ${ended}`);
      say("UPLOADED");
    } else if (line === "DOWNLOAD") {
      const offer = page.locator(".bubble[data-from=device][data-state=offered]").last();
      await offer.waitFor({ timeout: 60000 });
      const name = await offer.locator(".file-name").textContent();
      const [download] = await Promise.all([page.waitForEvent("download", { timeout: 60000 }),
        offer.locator("a").click()]);
      const failure = await download.failure();
      if (failure) fail(`download of ${name} failed: ${failure}`);
      say(`DOWNLOADED\t${name}\t${sha256(await readFile(await download.path()))}`);
    } else {
      break;
    }
  }
});
