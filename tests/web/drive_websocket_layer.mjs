// The WebSocket layer's own checks in Debian's Chromium, for websocket_chromium_browser_test.cpp:
// against the test's echo server at the URL given, the page sends messages of every length form
// (text and binary) and compares their echoes, asks the server to ping and to close (4001
// "server done"), closes a second connection itself (4000 "done"), and sends a third a message
// over the server's limit, which must end with 1009. Prints "RESULT OK" or "RESULT FAIL <why>".
import { drive, say, watch } from "./driver_session.mjs";

const [url] = process.argv.slice(2);

await drive(async ({ browser }) => {
  const page = watch(await browser.newPage());
  const result = await page.evaluate(async (url) => {
    const open = () => new Promise((resolve) => {
      const ws = new WebSocket(url);
      ws.binaryType = "arraybuffer";
      const queue = [];
      const waiting = [];
      ws.onmessage = (e) => (waiting.shift() ?? ((m) => queue.push(m)))(e.data);
      ws.next = () => new Promise((r) => (queue.length ? r(queue.shift()) : waiting.push(r)));
      ws.ended = new Promise((r) => (ws.onclose = (e) => r({ code: e.code, reason: e.reason })));
      ws.onopen = () => resolve(ws);
    });
    const ws = await open();
    const big = Array.from({ length: 5 * 1024 * 1024 + 3 }, (_, i) => String.fromCharCode(65 + (i % 26))).join("");
    for (const text of ["", "a".repeat(125), "b".repeat(126), "d".repeat(65536), "grüße ✓ 你好 🙂", big]) {
      ws.send(text);
      if ((await ws.next()) !== text) return `FAIL echo of a text of ${text.length}`;
    }
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    ws.send(bytes);
    const back = new Uint8Array(await ws.next());
    if (back.length !== 256 || back.some((b, i) => b !== i)) return "FAIL echo of binary";
    ws.send("ping me");
    await ws.next();
    ws.send("close please");
    await ws.next();
    const closedByServer = await ws.ended;
    if (closedByServer.code !== 4001 || closedByServer.reason !== "server done")
      return `FAIL server's close arrived as ${closedByServer.code} ${closedByServer.reason}`;
    const second = await open();
    second.close(4000, "done");
    await second.ended;
    const third = await open();
    third.send("x".repeat(9 * 1024 * 1024));
    const refused = await third.ended;
    if (refused.code !== 1009) return `FAIL an oversized message ended with ${refused.code}`;
    return "OK";
  }, url);
  say(`RESULT ${result}`);
});
