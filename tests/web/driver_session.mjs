// What every browser driver of the tests shares: Debian's Chromium through playwright-core, and
// the line protocol with the C++ test (stdout lines out, stdin lines in). A step that throws
// prints "FAIL <reason>" and the driver exits non-zero.
import { createRequire } from "node:module";
import { createInterface } from "node:readline";

// playwright-core is installed with the web client's packages; the test starts us in web/.
const { chromium } = createRequire(process.cwd() + "/")("playwright-core");

export const say = (text) => process.stdout.write(text + "\n");

export async function drive(steps) {
  const lines = createInterface({ input: process.stdin });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  const nextLine = () => new Promise((resolve) => waiting.push(resolve));
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-sandbox"],
  });
  try {
    await steps({ browser, nextLine });
  } catch (error) {
    say(`FAIL ${error.message.split("\n")[0]}`);
    process.exitCode = 1;
  } finally {
    await browser.close();
    lines.close();
  }
}

// The page's console, errors and received frames go to stderr, which the test shows on failure.
export function watch(page) {
  page.on("console", (m) => process.stderr.write(`console: ${m.text()}\n`));
  page.on("websocket", (ws) => ws.on("framereceived", (f) => process.stderr.write(`frame: ${String(f.payload).slice(0, 300)}\n`)));
  page.on("pageerror", (e) => process.stderr.write(`pageerror: ${e.message}\n`));
  return page;
}

// Pairs the page by code: tells the test "STATE code", types the code the test answers with
// ("CODE <digits>") and waits until the page shows it is connected.
export async function pairByCode(page, nextLine) {
  await page.waitForSelector("body[data-state=code]", { timeout: 30000 });
  say("STATE code");
  const code = (await nextLine()).replace(/^CODE /, "");
  await page.fill("#code-input", code);
  await page.click("#code-form button");
  await page.waitForSelector("body[data-state=connected]", { timeout: 30000 });
}
