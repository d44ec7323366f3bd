#pragma once

// Every fixed label that is mixed into a derivation, associated data, a signature or a hash.
// Each names one purpose and carries a format version. They are part of what every device of an
// account must compute alike: changing one changes every key, hash or signature made with it, so
// a label is never edited once shipped; a new format gets a new label.
namespace tavlimo::labels {

// Prefix of the hashed hardware id that binds the telemetry device id to one computer (27
// characters); a changed label would give every installation a new id once.
inline constexpr char kTelemetryDeviceBinding[] = "tavlimo-telemetry-device-v1";

} // namespace tavlimo::labels
