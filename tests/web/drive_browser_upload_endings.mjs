// Uploads that the device ends, in Debian's Chromium, for browser_client_browser_test.cpp. One
// line per step (paths after a tab: they may hold spaces):
//   out "STATE code"                      the page asks for the code   in "CODE <digits>"
//   out "CONNECTED <device id>"
//   in  "PICK\t<path>"                    the picker sends that file
//   out "SENDING\t<transfer id>"          once a part of it is through; the test then ends it
//   out "ENDED\t<transfer id>\t<state>\t<reason>\t<shown status>"
//   in  "END"                             out "DONE"
// Screenshots go to the folder in SCREENSHOT_DIR. Any failure prints "FAIL <reason>".
import { join } from "node:path";

import { drive, pairByCode, say, watch } from "./driver_session.mjs";

const [url] = process.argv.slice(2);
const shots = process.env.SCREENSHOT_DIR;
const deviceId = (page) => page.evaluate(() => window.tavlimo.identity.deviceId);

await drive(async ({ browser, nextLine }) => {
  const page = watch(await browser.newPage({ viewport: { width: 390, height: 780 } }));
  await page.goto(url);
  await pairByCode(page, nextLine);
  say(`CONNECTED ${await deviceId(page)}`);

  let ended = 0;
  for (;;) {
    const line = await nextLine();
    if (line.startsWith("PICK\t")) {
      await page.setInputFiles("#file-input", line.split("\t")[1]);
      const bubble = page.locator(".bubble.mine.file").last();
      await bubble.waitFor({ timeout: 30000 });
      const node = await bubble.elementHandle();
      await page.waitForFunction((item) => item.querySelector("progress").value > 0.05, node, { timeout: 120000 });
      const transferId = await bubble.getAttribute("data-transfer-id");
      say(`SENDING\t${transferId}`);
      await page.waitForFunction((item) => ["completed", "failed", "cancelled"].includes(item.dataset.state), node,
        { timeout: 120000 });
      const reason = await page.evaluate((id) => window.tavlimo.uploads.uploads.find((u) => u.transferId === id)?.reason,
        transferId);
      ended += 1;
      await page.screenshot({ path: join(shots, `browser_upload_ended_${ended}.png`) });
      say(`ENDED\t${transferId}\t${await bubble.getAttribute("data-state")}\t${reason}\t${
        await bubble.locator(".file-status").textContent()}`);
    } else {
      break;
    }
  }
  say("DONE");
});
