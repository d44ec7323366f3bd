#pragma once

// Every fixed label that is mixed into a derivation, associated data, a signature or a hash.
// Each names one purpose and carries a format version. They are part of what every device of an
// account must compute alike: changing one changes every key, hash or signature made with it, so
// a label is never edited once shipped; a new format gets a new label.
namespace tavlimo::labels {

// Prefix of the message that binds a device's X25519 key to its Ed25519 key on attestation sockets.
inline constexpr char kKeyBinding[] = "tavlimo-kb-v1";

// Zero-knowledge sign-in: HKDF infos of the authentication hash and of the key-encryption key,
// and the AES-GCM associated data of the protected user key.
inline constexpr char kZkAuthHash[] = "tavlimo-zk-auth-hash-v1";
inline constexpr char kZkKek[] = "tavlimo-zk-kek-v1";
inline constexpr char kZkProtectedUserKey[] = "tavlimo-zk-protected-user-key-v1";

// Clipboard account keys: the "domain" of the HKDF info of the wrap key and of the device-auth seed.
inline constexpr char kClipboardWrapKey[] = "tavlimo-clipboard-kwrap-v1";
inline constexpr char kClipboardDeviceAuth[] = "tavlimo-clipboard-kauth-seed-v1";

// Same-account attestation: first field of the transcript that both the device key and the
// account's membership key sign (v2 binds both challenges; v1 carried a sealed access token).
inline constexpr char kAttestTranscript[] = "tavlimo-attest-transcript-v2";

// Same-account membership, derived from the account's wrap key like the clipboard keys (the
// "domain" of their HKDF info): the key that authenticates attestation transcripts, and the key
// of the hourly account hint in the DNS-SD record. Only devices that unwrapped the account's
// user key with its password hold them; the account id alone gives neither.
inline constexpr char kAccountMembershipProof[] = "tavlimo-account-membership-proof-v1";
inline constexpr char kAccountMembershipHint[] = "tavlimo-account-membership-hint-v1";

// Clipboard events: the "domain" of the payload, of the associated data of the wrapped
// content-encryption key and of the body, and of the private body inside.
inline constexpr char kClipboardEvent[] = "tavlimo-clipboard-event-v1";
inline constexpr char kClipboardEventKeyAd[] = "tavlimo-clipboard-event-cek-ad-v1";
inline constexpr char kClipboardEventBodyAd[] = "tavlimo-clipboard-event-body-ad-v1";
inline constexpr char kClipboardPrivateBody[] = "tavlimo-clipboard-private-body-v1";

// Image attachments: the associated data of each encrypted chunk, and the image manifest.
inline constexpr char kClipboardChunk[] = "tavlimo-clipboard-chunk-v1";
inline constexpr char kClipboardManifest[] = "tavlimo-clipboard-manifest-v1";

// Signed clipboard control objects: deletion commands, request proofs, stream answers.
inline constexpr char kClipboardDeletion[] = "tavlimo-clipboard-deletion-v1";
inline constexpr char kClipboardHttpProof[] = "tavlimo-clipboard-http-proof-v1";
inline constexpr char kClipboardStream[] = "tavlimo-clipboard-stream-v1";

// Account-level clipboard objects: content-key envelopes, sealed device labels, device certificates.
inline constexpr char kClipboardKeyEnvelope[] = "tavlimo-clipboard-key-envelope-v1";
inline constexpr char kClipboardDeviceLabel[] = "tavlimo-clipboard-device-label-v1";
inline constexpr char kClipboardDeviceCertificate[] = "tavlimo-clipboard-device-certificate-v1";

// Prefix of the associated data of every sealed value of the local clipboard store, followed by
// the table name, "/" and the row id. Stores sealed under another prefix no longer open.
inline constexpr char kClipboardStore[] = "tavlimo-clipboard-store-v1/";

// Prefix of the hashed hardware id that binds the telemetry device id to one computer (27
// characters); a changed label would give every installation a new id once.
inline constexpr char kTelemetryDeviceBinding[] = "tavlimo-telemetry-device-v1";

} // namespace tavlimo::labels
