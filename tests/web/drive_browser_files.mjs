// Drives file transfers both ways in Debian's Chromium for browser_client_browser_test.cpp. One
// line per step, answered by the test through stdin (file names travel after a tab: they may hold
// spaces):
//   out "STATE code"                      the page asks for the code     in "CODE <digits>"
//   out "CONNECTED <device id>"           paired                          in "OFFERED <count>"
//   out "DOWNLOADED\t<name>\t<sha256>"    once per offer, through the browser's own download
//   in  "PICK\t<path>"                    the picker sends that file      out "PICKED\t<transfer id>"
//   in  "DROP"                            two small files dropped on the page
//   out "DROPPED\t<name>\t<sha256>"       once per dropped file, after the device confirmed it
//   in  "CANCEL\t<path>"                  picked, then cancelled mid-way out "CANCELLED\t<transfer id>"
//   out "DONE"
// Screenshots go to the folder in SCREENSHOT_DIR. Any failure prints "FAIL <reason>".
import { createHash } from "node:crypto";
import { readFile } from "node:fs/promises";
import { join } from "node:path";

import { drive, pairByCode, say, watch } from "./driver_session.mjs";

const [url] = process.argv.slice(2);
const shots = process.env.SCREENSHOT_DIR;
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const argument = (line) => line.split("\t").slice(1);
const fail = (text) => { throw new Error(text); };

const DROPPED = [
  { name: "first note.txt", text: "a small file, dropped ✓\n" },
  { name: "zweite Datei (2).bin", text: "0123456789".repeat(300) },
];

// The newest upload bubble, by its transfer id.
async function newestUpload(page) {
  const bubble = page.locator(".bubble.mine.file").last();
  await bubble.waitFor({ timeout: 30000 });
  return bubble;
}

async function uploadState(bubble, states, timeout = 120000) {
  await bubble.page().waitForFunction(([node, wanted]) => wanted.includes(node.dataset.state),
    [await bubble.elementHandle(), states], { timeout });
  return bubble.getAttribute("data-state");
}

await drive(async ({ browser, nextLine }) => {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 390, height: 780 } });
  const page = watch(await context.newPage());
  await page.goto(url);
  await pairByCode(page, nextLine);
  say(`CONNECTED ${await page.evaluate(() => window.tavlimo.identity.deviceId)}`);

  // The device's offers: each a file bubble with its name, size and a download button.
  const count = Number((await nextLine()).replace(/^OFFERED /, ""));
  const offers = page.locator(".bubble[data-from=device][data-state]");
  await page.waitForFunction((n) => document.querySelectorAll(".bubble[data-from=device][data-state]").length >= n,
    count, { timeout: 60000 });
  for (let i = 0; i < count; i += 1) {
    const offer = offers.nth(i);
    const name = await offer.locator(".file-name").textContent();
    if (!(await offer.locator(".file-meta").textContent())) fail(`no size shown for ${name}`);
    const [download] = await Promise.all([page.waitForEvent("download", { timeout: 60000 }), offer.locator("a").click()]);
    const failure = await download.failure();
    if (failure) fail(`download of ${name} failed: ${failure}`);
    process.stderr.write(`download of ${name} saved as ${download.suggestedFilename()}\n`);
    say(`DOWNLOADED\t${name}\t${sha256(await readFile(await download.path()))}`);
    if (await offer.getAttribute("data-state") !== "downloaded") fail(`offer ${name} not marked downloaded`);
  }

  for (;;) {
    const line = await nextLine();
    if (line.startsWith("PICK\t")) {
      const [path] = argument(line);
      await page.setInputFiles("#file-input", path);
      const bubble = await newestUpload(page);
      // Mid-way: progress and speed on the page.
      await page.waitForFunction((node) => node.querySelector("progress").value > 0.2, await bubble.elementHandle(),
        { timeout: 120000 });
      await page.screenshot({ path: join(shots, "browser_upload_during.png") });
      if (await uploadState(bubble, ["completed", "failed", "cancelled"]) !== "completed")
        fail(`upload ended ${await bubble.locator(".file-status").textContent()}`);
      say(`PICKED\t${await bubble.getAttribute("data-transfer-id")}`);
    } else if (line === "DROP") {
      await page.evaluate((files) => {
        const transfer = new DataTransfer();
        for (const { name, text } of files) transfer.items.add(new File([text], name));
        document.querySelector("#chat").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, DROPPED);
      for (const { name, text } of DROPPED) {
        const bubble = page.locator(".bubble.mine.file", { has: page.locator(".file-name", { hasText: name }) });
        await bubble.waitFor({ timeout: 30000 });
        if (await uploadState(bubble, ["completed", "failed", "cancelled"]) !== "completed")
          fail(`${name} ended ${await bubble.locator(".file-status").textContent()}`);
        say(`DROPPED\t${name}\t${sha256(Buffer.from(text))}`);
      }
      await page.screenshot({ path: join(shots, "browser_upload_after.png") });
    } else if (line.startsWith("CANCEL\t")) {
      const [path] = argument(line);
      await page.setInputFiles("#file-input", path);
      const bubble = await newestUpload(page);
      await page.waitForFunction((node) => node.querySelector("progress").value > 0.05, await bubble.elementHandle(),
        { timeout: 120000 });
      await bubble.locator("button.cancel").click();
      if (await uploadState(bubble, ["completed", "failed", "cancelled"]) !== "cancelled") fail("not cancelled");
      await page.screenshot({ path: join(shots, "browser_upload_cancelled.png") });
      say(`CANCELLED\t${await bubble.getAttribute("data-transfer-id")}`);
    } else {
      break;
    }
  }
  say("DONE");
});
