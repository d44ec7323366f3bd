// How a file is cut for the device: chunks of 1 MiB (the size the device confirms it takes),
// each with the device's checksum of its plain bytes.
export const CHUNK_SIZE = 1024 * 1024;

export const chunkCount = (size) => Math.ceil(size / CHUNK_SIZE);

// The byte range of chunk `index` in a file of `size` bytes.
export function chunkRange(index, size) {
  const start = index * CHUNK_SIZE;
  return { start, end: Math.min(size, start + CHUNK_SIZE) };
}

// Adler-32 (RFC 1950) as eight lower-case hexadecimal digits. Folding the sums every 5552 bytes
// (zlib's run length) keeps them small integers without a modulo per byte.
export function chunkChecksum(bytes) {
  let low = 1;
  let high = 0;
  for (let at = 0; at < bytes.length;) {
    const stop = Math.min(bytes.length, at + 5552);
    for (; at < stop; at += 1) {
      low += bytes[at];
      high += low;
    }
    low %= 65521;
    high %= 65521;
  }
  return ((high * 65536 + low) >>> 0).toString(16).padStart(8, "0");
}
