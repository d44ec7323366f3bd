// This browser's identity: its device id and key pairs, kept in the browser's storage so that a
// returning browser can prove it is the device this server already trusts.
import { generateKeys, randomId } from "./crypto.js";

const STORAGE_KEY = "tavlimo.identity.v1";

function isComplete(identity) {
  return identity && typeof identity.deviceId === "string" && identity.deviceId.startsWith("web_")
    && ["publicKey", "secretKey", "signingPublicKey", "signingSecretKey"].every((k) => typeof identity.keys?.[k] === "string");
}

export function loadOrCreateIdentity(storage = window.localStorage) {
  try {
    const stored = JSON.parse(storage.getItem(STORAGE_KEY) || "null");
    if (isComplete(stored)) return stored;
  } catch (_) {
    // An unreadable record is replaced by a fresh identity below.
  }
  const identity = { deviceId: "web_" + randomId(12), keys: generateKeys() };
  storage.setItem(STORAGE_KEY, JSON.stringify(identity));
  return identity;
}

export function forgetIdentity(storage = window.localStorage) {
  storage.removeItem(STORAGE_KEY);
}

// A short name and platform for the server's device list, from the user agent.
export function describeBrowser(ua = navigator.userAgent) {
  let name = "Web Browser";
  if (/Edg\//.test(ua)) name = "Edge";
  else if (/Firefox\//.test(ua)) name = "Firefox";
  else if (/Chrom(e|ium)\//.test(ua)) name = "Chrome";
  else if (/Safari\//.test(ua)) name = "Safari";
  let platform = "Unknown";
  if (/Android/.test(ua)) platform = "Android";
  else if (/iPhone/.test(ua)) platform = "iPhone";
  else if (/iPad/.test(ua)) platform = "iPad";
  else if (/Mac OS X|Macintosh/.test(ua)) platform = "macOS";
  else if (/Windows/.test(ua)) platform = "Windows";
  else if (/Linux/.test(ua)) platform = "Linux";
  return { name, platform };
}
