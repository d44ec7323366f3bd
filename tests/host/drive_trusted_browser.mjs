// Drives a browser that the program already trusts, for
// window_follows_browser_xcb_browser_test.cpp. Arguments: the page's address and the identity
// the browser keeps in its storage (the test trusted it in the program's store). One line per
// step:
//   out "CONNECTED"   the page is connected, no code asked        in "CLOSE"
//   out "CLOSED"      the page is closed
// Any failure prints "FAIL <reason>" and exits non-zero.
import { drive, say, watch } from "../web/driver_session.mjs";

const [url, identity] = process.argv.slice(2);

await drive(async ({ browser, nextLine }) => {
  const page = watch(await browser.newPage({ viewport: { width: 390, height: 780 } }));
  await page.addInitScript((stored) => window.localStorage.setItem("tavlimo.identity.v1", stored), identity);
  await page.goto(url);
  await page.waitForSelector("body[data-state=connected]", { timeout: 30000 });
  say("CONNECTED");
  await nextLine();
  await page.close();
  say("CLOSED");
});
