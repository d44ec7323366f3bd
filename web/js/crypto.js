// libsodium for the page, from the vendored npm build (never fetched from a network). WebCrypto
// is unavailable on a plain-http LAN origin, so every primitive comes from here.
import sodium from "./vendor/libsodium-wrappers.js";

let readyPromise = null;

export function ready() {
  if (!readyPromise) readyPromise = sodium.ready.then(() => sodium);
  return readyPromise;
}

const B64 = () => sodium.base64_variants.ORIGINAL;
const B64URL = () => sodium.base64_variants.URLSAFE;

export const toBase64 = (bytes) => sodium.to_base64(bytes, B64());
export const fromBase64 = (text) => sodium.from_base64(text, B64());

export function generateKeys() {
  const box = sodium.crypto_box_keypair();
  const sign = sodium.crypto_sign_keypair();
  return {
    publicKey: toBase64(box.publicKey),
    secretKey: toBase64(box.privateKey),
    signingPublicKey: toBase64(sign.publicKey),
    signingSecretKey: toBase64(sign.privateKey),
  };
}

// 16 random bytes, URL-safe Base64 with padding: the envelope's replay key.
export function freshNonce() {
  return sodium.to_base64(sodium.randombytes_buf(16), B64URL());
}

export function randomId(bytes = 12) {
  return sodium.to_hex(sodium.randombytes_buf(bytes));
}

// crypto_box of raw bytes (a file chunk, a text's UTF-8) for the peer's key: the ciphertext and
// its 24-byte nonce, both in standard Base64.
export function sealBytes(bytes, peerPublicKey, keys) {
  const nonce = sodium.randombytes_buf(sodium.crypto_box_NONCEBYTES);
  const box = sodium.crypto_box_easy(bytes, nonce, fromBase64(peerPublicKey), fromBase64(keys.secretKey));
  return { ciphertext: toBase64(box), iv: toBase64(nonce) };
}

export const seal = (text, peerPublicKey, keys) => sealBytes(sodium.from_string(text), peerPublicKey, keys);

// The text inside a crypto_box from the peer, or null when it does not open.
export function open(ciphertext, iv, peerPublicKey, keys) {
  try {
    const plain = sodium.crypto_box_open_easy(fromBase64(ciphertext), fromBase64(iv), fromBase64(peerPublicKey),
      fromBase64(keys.secretKey));
    return sodium.to_string(plain);
  } catch (_) {
    return null;
  }
}

// Ed25519 over the UTF-8 bytes of a text, standard Base64.
export function signText(text, keys) {
  return toBase64(sodium.crypto_sign_detached(sodium.from_string(text), fromBase64(keys.signingSecretKey)));
}

export function verifyText(text, signature, signingPublicKey) {
  try {
    return sodium.crypto_sign_verify_detached(fromBase64(signature), sodium.from_string(text), fromBase64(signingPublicKey));
  } catch (_) {
    return false;
  }
}
