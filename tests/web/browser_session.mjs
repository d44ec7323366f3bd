// What the browser drivers share: Debian's Chromium through playwright-core (installed with the
// web client's packages; the tests start the drivers in web/), the page's diagnostics on
// stderr, and the line protocol with the test: one line per step on stdout, answers on stdin.
import { createRequire } from "node:module";
import { createInterface } from "node:readline";

const { chromium } = createRequire(process.cwd() + "/")("playwright-core");

// Runs a driver's steps on one traced page of Chromium with the line protocol; a failure prints
// "FAIL <reason>" and makes the exit code non-zero.
export async function drive(steps) {
  const protocol = lineProtocol();
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 390, height: 780 } });
    tracePage(page);
    await steps(page, protocol);
  } catch (error) {
    protocol.say(`FAIL ${error.message.split("\n")[0]}`);
    process.exitCode = 1;
  } finally {
    await browser.close();
    protocol.close();
  }
}

function lineProtocol() {
  const lines = createInterface({ input: process.stdin });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  return {
    nextLine: () => new Promise((resolve) => waiting.push(resolve)),
    say: (text) => process.stdout.write(text + "\n"),
    close: () => lines.close(),
  };
}

function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-sandbox"],
  });
}

function tracePage(page) {
  page.on("console", (m) => process.stderr.write(`console: ${m.text()}\n`));
  page.on("websocket", (ws) => ws.on("framereceived", (f) => process.stderr.write(`frame: ${String(f.payload).slice(0, 300)}\n`)));
  page.on("pageerror", (e) => process.stderr.write(`pageerror: ${e.message}\n`));
}
