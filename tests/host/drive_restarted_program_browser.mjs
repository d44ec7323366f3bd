// Drives a browser that the program trusts through a restart of the program, for
// keys_without_keyring_browser_test.cpp. Arguments: the page's address and the identity the
// browser keeps in its storage. One line per step:
//   out "CONNECTED <keys>"        let in without a code; <keys>: what the page pinned for the program
//   out "LEFT <state>"            the program went away and the page is trying to find it again
//   out "CONNECTED <keys>"        the page found the program again by itself and was let in without
//                                 a code, or "STATE <state> <reason>" when it was asked for a code or
//                                 refused the keys the program showed
//   in  "CLOSE"
// Any failure prints "FAIL <reason>" and exits non-zero.
import { drive, say, watch } from "../web/driver_session.mjs";

const [url, identity] = process.argv.slice(2);

const pinnedKeys = (page) =>
  page.evaluate(() => {
    const keys = {};
    for (let i = 0; i < localStorage.length; i += 1) {
      const name = localStorage.key(i);
      if (name.startsWith("tavlimo.serverKeys.")) keys[name] = JSON.parse(localStorage.getItem(name));
    }
    return JSON.stringify(keys);
  });
const shown = (page) => page.evaluate(() => `${document.body.dataset.state} ${document.body.dataset.reason}`);

await drive(async ({ browser, nextLine }) => {
  const page = watch(await browser.newPage({ viewport: { width: 390, height: 780 } }));
  await page.addInitScript((stored) => window.localStorage.setItem("tavlimo.identity.v1", stored), identity);
  await page.goto(url);
  await page.waitForSelector("body[data-state=connected]", { timeout: 30000 });
  say(`CONNECTED ${await pinnedKeys(page)}`);
  await page.waitForSelector("body:not([data-state=connected])", { timeout: 60000 });
  say(`LEFT ${await shown(page)}`);
  // Retrying with its back-off until the program answers again; the verdict is where it stops.
  await page.waitForSelector(
    "body[data-state=connected], body[data-state=code], body[data-state=stopped], body[data-state=unavailable]",
    { timeout: 120000 });
  const verdict = await shown(page);
  say(verdict.startsWith("connected ") ? `CONNECTED ${await pinnedKeys(page)}` : `STATE ${verdict}`);
  await nextLine();
});
