// Drives the browser client in Debian's Chromium for browser_client_browser_test.cpp. It speaks
// with the test over stdin/stdout, one line per step:
//   out "STATE code"            the page asks for the code        in "CODE <digits>"
//   out "SENT <device id>"      a chat text was taken by the device in "REPLY <text>"  (the test sent it)
//   out "GOT_REPLY"             the reply is on the page        in "OFFER <file name>" (a file offer went out)
//   out "DOWNLOADED <bytes>"    the offered file came through the download route
//   out "RETURNED"              after a reload the page is connected again without a code
//   out "DONE"                  screenshot written
// Any failure prints "FAIL <reason>" and exits non-zero.
import { stat } from "node:fs/promises";

import { drive, pairByCode, say, watch } from "./driver_session.mjs";

const [url, screenshot, message] = process.argv.slice(2);

await drive(async ({ browser, nextLine }) => {
  const page = watch(await browser.newPage({ viewport: { width: 390, height: 780 } }));
  await page.goto(url);

  await pairByCode(page, nextLine);

  await page.fill("#message-input", message);
  await page.click("#send");
  // Shown as sent only once the device has taken it.
  await page.waitForSelector(".bubble.mine[data-status=sent]", { timeout: 30000 });
  const deviceId = await page.evaluate(() => window.tavlimo.identity.deviceId);
  say(`SENT ${deviceId}`);

  const reply = (await nextLine()).replace(/^REPLY /, "");
  await page.waitForFunction((text) => [...document.querySelectorAll(".bubble[data-from=device] .text")]
    .some((node) => node.textContent === text), reply, { timeout: 30000 });
  say("GOT_REPLY");

  const fileName = (await nextLine()).replace(/^OFFER /, "");
  const link = page.locator(".bubble[data-from=device]", { hasText: fileName }).locator("a");
  await link.waitFor({ timeout: 30000 });
  const [download] = await Promise.all([page.waitForEvent("download", { timeout: 30000 }), link.click()]);
  if (download.suggestedFilename() !== fileName) throw new Error(`saved as ${download.suggestedFilename()}`);
  const { size } = await stat(await download.path());
  await page.screenshot({ path: screenshot.replace(/\.png$/, "_chat.png"), fullPage: true });
  say(`DOWNLOADED ${size}`);

  // A returning browser proves its identity; the code prompt must not come back.
  await page.addInitScript(() => {
    window.__states = [];
    new MutationObserver(() => window.__states.push(document.body.dataset.state))
      .observe(document, { subtree: true, attributes: true, attributeFilter: ["data-state"] });
  });
  await page.reload();
  await page.waitForSelector("body[data-state=connected]", { timeout: 30000 });
  const states = await page.evaluate(() => window.__states);
  if (states.includes("code")) throw new Error(`code asked again after reload: ${states.join(",")}`);
  const sameId = await page.evaluate(() => window.tavlimo.identity.deviceId);
  if (sameId !== deviceId) throw new Error("identity was not kept");
  const shownName = await page.textContent("#peer-name");
  if (!shownName.startsWith("Test Device")) throw new Error(`device name not shown: ${shownName}`);
  say("RETURNED");

  await page.fill("#message-input", "back again");
  await page.click("#send");
  await page.screenshot({ path: screenshot, fullPage: true });
  say("DONE");
});
