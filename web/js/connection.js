// The WebSocket link to this device's server. The page's own host and port are the server's,
// and the device description travels in the "deviceInfo" query parameter.
export function describeBrowser() {
  return {
    id: "web_" + Date.now(),
    name: "Web Client",
    deviceType: "web",
    isWebDevice: true,
    userAgent: navigator.userAgent,
  };
}

export function connect(onStatus) {
  const info = encodeURIComponent(JSON.stringify(describeBrowser()));
  const socket = new WebSocket(`ws://${location.host}/ws?deviceInfo=${info}`);
  socket.addEventListener("open", () => onStatus("connected"));
  socket.addEventListener("close", (event) => onStatus(`closed (${event.code})`));
  socket.addEventListener("message", (event) => {
    try {
      const message = JSON.parse(event.data);
      if (message.type === "disconnect") onStatus(`disconnected: ${message.reason}`);
    } catch (_) {
      // Binary or malformed frames are not for this page.
    }
  });
  return socket;
}
