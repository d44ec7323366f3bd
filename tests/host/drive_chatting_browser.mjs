// Drives a browser that the program already trusts through a chat, for
// transfer_chat_xcb_browser_test.cpp. Arguments: the page's address and the identity the
// browser keeps in its storage. One line per step:
//   out "CONNECTED"   the page is connected, no code asked     in "SEND <text>"
//   out "SENT"        the device took the text                 in "EXPECT <text>"
//   out "GOT"         a text from the device with exactly that content is on the page
// Any failure prints "FAIL <reason>" and exits non-zero.
import { drive, say, watch } from "../web/driver_session.mjs";

const [url, identity] = process.argv.slice(2);

await drive(async ({ browser, nextLine }) => {
  const page = watch(await browser.newPage({ viewport: { width: 390, height: 780 } }));
  await page.addInitScript((stored) => window.localStorage.setItem("tavlimo.identity.v1", stored), identity);
  await page.goto(url);
  await page.waitForSelector("body[data-state=connected]", { timeout: 30000 });
  say("CONNECTED");

  const text = (await nextLine()).replace(/^SEND /, "");
  await page.fill("#message-input", text);
  await page.click("#send");
  await page.waitForSelector(".bubble.mine[data-status=sent]", { timeout: 30000 });
  say("SENT");

  const expected = (await nextLine()).replace(/^EXPECT /, "");
  await page.waitForFunction((wanted) => [...document.querySelectorAll(".bubble[data-from=device] .text")]
    .some((node) => node.textContent === wanted), expected, { timeout: 30000 });
  say("GOT");
});
