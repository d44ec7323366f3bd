#pragma once

namespace tavlimo {

// Keeps freed megabyte buffers in the heap for the next one instead of handing them back to the
// kernel. A file transfer allocates and frees several buffers of a chunk's size for every chunk
// (the frame, its text, the ciphertext, the plaintext); by default each of them is a fresh
// mapping whose pages the kernel faults in and zeroes again, which cost more than the chunk's
// cryptography. Call once, at the start of a process.
void keepLargeBuffersInHeap();

} // namespace tavlimo
