// A peer on the npm "ws" package for websocket_interop_integration_test.cpp, run with web/ as
// the working directory (where the package is installed). Same commands and lines as
// websockets_peer.py: "client <url>" and "server".
import { createRequire } from "node:module";

const { WebSocket, WebSocketServer } = createRequire(process.cwd() + "/")("ws");
const say = (line) => process.stdout.write(line + "\n");

const messages = ["", "a".repeat(125), "b".repeat(126), "c".repeat(65535), "d".repeat(65536), "grüße ✓ 你好 🙂",
  Array.from({ length: 5 * 1024 * 1024 + 3 }, (_, i) => String.fromCharCode(65 + (i % 26))).join(""),
  Buffer.from(Array.from({ length: 256 }, (_, i) => i))];

const open = (url) => new Promise((resolve, reject) => {
  const ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 0 });
  const queue = [];
  const waiting = [];
  ws.on("message", (data, isBinary) => {
    const message = isBinary ? Buffer.from(data) : data.toString("utf8");
    (waiting.shift() ?? ((m) => queue.push(m)))(message);
  });
  ws.next = () => new Promise((r) => (queue.length ? r(queue.shift()) : waiting.push(r)));
  ws.ended = new Promise((r) => ws.on("close", (code, reason) => r({ code, reason: reason.toString() })));
  ws.on("open", () => resolve(ws));
  ws.on("error", reject);
});

const same = (a, b) => (Buffer.isBuffer(a) ? Buffer.isBuffer(b) && a.equals(b) : a === b);

async function client(url) {
  const ws = await open(url);
  for (const message of messages) {
    ws.send(message, { binary: Buffer.isBuffer(message) });
    if (!same(await ws.next(), message)) return `FAIL echo of a message of ${message.length}`;
  }
  ws.send("frag", { fin: false });
  ws.send("ment", { fin: false });
  ws.send("ed ✓", { fin: true });
  if ((await ws.next()) !== "fragmented ✓") return "FAIL echo of a fragmented message";
  const pong = new Promise((r) => ws.once("pong", (payload) => r(payload.toString())));
  ws.ping("ping-1");
  if ((await pong) !== "ping-1") return "FAIL pong payload";
  ws.close(4000, "done");
  await ws.ended;
  // ws sends a Buffer as a text frame without checking it, and checks no size going out.
  for (const [payload, code] of [[Buffer.from([0x6f, 0x6b, 0xc0, 0xaf]), 1007], [Buffer.alloc(9 * 1024 * 1024, 0x78), 1009]]) {
    const bad = await open(url);
    bad.on("error", () => {});
    bad.send(payload, { binary: false });
    const ended = await bad.ended;
    if (ended.code !== code) return `FAIL refused with ${ended.code}, not ${code}`;
    say(`REFUSED ${code}`);
  }
  return "OK";
}

function serve() {
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0, perMessageDeflate: false, maxPayload: 0 });
  server.on("listening", () => say(`PORT ${server.address().port}`));
  server.on("connection", (ws) => {
    ws.on("message", (data, isBinary) => {
      const text = isBinary ? null : data.toString("utf8");
      if (text === "fragments please") {
        ws.send("frag", { fin: false });
        ws.send("ment", { fin: false });
        ws.send("ed ✓", { fin: true });
      } else if (text === "ping me") {
        ws.once("pong", (payload) => say(`PONG ${payload.toString()}`));
        ws.ping("srv");
      } else if (text === "close please") {
        ws.close(4001, "server done");
      } else {
        ws.send(data, { binary: isBinary });
      }
    });
    ws.on("close", (code, reason) => {
      say(`CLOSED ${code} ${reason.toString()}`);
      server.close();
    });
  });
}

if (process.argv[2] === "client") say(await client(process.argv[3]).catch((e) => `FAIL ${e.message}`));
else serve();
