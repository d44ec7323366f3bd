// Drives the browser client at the edges of its use, for browser_client_browser_test.cpp. One
// line per step, answered by the test through stdin:
//   out "LAYOUT"                a German phone page asks for the code, nothing overflows at
//                               360, 390 and 420 px                in "CODE <digits>"
//   out "REPLACED"              a second tab took the device over; the first stopped, offers
//                               Reconnect and does not come back by itself
//   out "RECONNECTED"           Reconnect in the first tab: it is connected, the second stopped
//   out "FRESH"                 keys the device does not know: the page offers a new identity,
//                               which asks for a code again
//   out "UNAVAILABLE"           (mode "unavailable") the device cannot encrypt: the page says so
// Any failure prints "FAIL <reason>" and exits non-zero.
import { drive, say, watch } from "./driver_session.mjs";

const [url, mode] = process.argv.slice(2);
const fail = (text) => { throw new Error(text); };

async function stateOf(page) {
  return page.evaluate(() => document.body.dataset.state);
}

async function overflowAt(page, width) {
  await page.setViewportSize({ width, height: 740 });
  return page.evaluate(() => {
    const problems = [];
    if (document.documentElement.scrollWidth > window.innerWidth) problems.push(`page ${document.documentElement.scrollWidth}`);
    const card = document.querySelector("#code-panel").getBoundingClientRect();
    const button = document.querySelector("#code-form button").getBoundingClientRect();
    const input = document.querySelector("#code-input").getBoundingClientRect();
    if (button.right > card.right || input.left < card.left) problems.push(`code form ${input.left}-${button.right} in ${card.left}-${card.right}`);
    return problems.join(", ");
  });
}

await drive(async ({ browser, nextLine }) => {
  const context = await browser.newContext({ locale: "de-DE", viewport: { width: 360, height: 740 } });
  const first = watch(await context.newPage());
  await first.goto(url);

  if (mode === "unavailable") {
    await first.waitForSelector("body[data-state=unavailable]", { timeout: 30000 });
    const notice = await first.textContent("#notice");
    if (!notice.includes("Verschlüsselung") && !notice.includes("verschlüsseln")) fail(`notice: ${notice}`);
    if (await first.isHidden("#reconnect")) fail("no Reconnect button");
    if ((await first.textContent("#state-text")).includes("verbunden, verschlüsselt")) fail("claims to be encrypted");
    say("UNAVAILABLE");
  } else {
    await first.waitForSelector("body[data-state=code]", { timeout: 30000 });
    if (await first.getAttribute("html", "lang") !== "de") fail("page not in German");
    const stateText = await first.textContent("#state-text");
    if (stateText !== "Gib den Code ein, den das Gerät anzeigt") fail(`state text: ${stateText}`);
    for (const width of [360, 390, 420]) {
      const problems = await overflowAt(first, width);
      if (problems) fail(`overflow at ${width}px: ${problems}`);
    }
    await first.setViewportSize({ width: 360, height: 740 });
    await first.screenshot({ path: `${process.env.SCREENSHOT_DIR}/browser_client_code_360.png` });
    // Every language of the catalogue has every text.
    const gaps = await first.evaluate(async () => {
      const texts = await import("./js/texts.js");
      return texts.LANGUAGES.flatMap((lang) => texts.KEYS.filter((key) => !texts.catalogue(lang)[key]).map((key) => `${lang}.${key}`));
    });
    if (gaps.length) fail(`untranslated: ${gaps.join(", ")}`);
    say("LAYOUT");

    const code = (await nextLine()).replace(/^CODE /, "");
    await first.fill("#code-input", code);
    await first.click("#code-form button");
    await first.waitForSelector("body[data-state=connected]", { timeout: 30000 });

    // A second tab of the same browser: it returns without a code and takes the device over.
    const second = await context.newPage();
    await second.goto(url);
    await second.waitForSelector("body[data-state=connected]", { timeout: 30000 });
    await first.waitForSelector("body[data-state=stopped]", { timeout: 30000 });
    if (await first.evaluate(() => document.body.dataset.reason) !== "server_disconnect") fail("not stopped for replacement");
    if (await first.isHidden("#reconnect")) fail("no Reconnect button");
    // Longer than any first retry: neither tab takes the device back by itself.
    await first.waitForTimeout(3000);
    if (await stateOf(first) !== "stopped" || await stateOf(second) !== "connected") {
      fail(`ping-pong: first ${await stateOf(first)}, second ${await stateOf(second)}`);
    }
    say("REPLACED");

    await first.click("#reconnect");
    await first.waitForSelector("body[data-state=connected]", { timeout: 30000 });
    await second.waitForSelector("body[data-state=stopped]", { timeout: 30000 });
    say("RECONNECTED");
    await second.close();

    // Keys the device never saw under this browser's id: it refuses them, and the page offers to
    // pair again with a new identity.
    await first.evaluate(() => {
      const stored = JSON.parse(localStorage.getItem("tavlimo.identity.v1"));
      const other = JSON.parse(JSON.stringify(stored));
      other.keys.publicKey = window.tavlimo.identity.keys.signingPublicKey;
      localStorage.setItem("tavlimo.identity.v1", JSON.stringify(other));
    });
    await first.reload();
    await first.waitForSelector("body[data-state=stopped][data-reason=key_mismatch]", { timeout: 30000 });
    if (await first.isHidden("#fresh-identity")) fail("no fresh identity offered");
    const oldId = await first.evaluate(() => window.tavlimo.identity.deviceId);
    await first.click("#fresh-identity");
    await first.waitForSelector("body[data-state=code]", { timeout: 30000 });
    if (await first.evaluate(() => window.tavlimo.identity.deviceId) === oldId) fail("identity kept");
    say("FRESH");
  }
});
