// The batch format spoken between kvtconfig and its registry helper (kvtreg64.exe and
// kvtreg32.exe, run by Wine), shared by both sides so the numbers have one home.
//
// Everything is little-endian. A text is a u32 count of UTF-16 code units and the units; a
// byte string is a u32 count and the bytes.
//
// One run of the helper answers any number of batches, one after the other, and ends when its
// standard input does: starting Wine is what costs, so a caller keeps one run for all the
// batches of an operation (or of a window's life).
//
// A batch (standard input): u32 kRequestMagic, u32 kVersion, u32 count of the bytes that
// follow, then requests, each a u8 operation followed by u8 root, u8 view and the key's path
// (text, parts joined by '\'), and:
//   SetValue    name (text), u32 type, data (bytes)
//   DeleteValue name (text)
//   MoveTree    target path (text), u8 delete-source
//   List, CreateKey, DeleteTree: nothing more
// and a final u8 End.
//
// Its answer (standard output): u32 kAnswerMagic and u32 kVersion, sent before anything is
// changed; then u32 count of the bytes that follow it (the end mark included), and per request a
// u32 status (0, a Win32 error code, or one of the statuses below) and, for List with status 0, u8
// found and, when found, u8 form:
//   kListedKeys  u32 count of keys and per key (the listed key first, then depth first) its
//                path below the listed key (text, empty for the key itself), u32 count of
//                values and per value name (text), u32 type, data (bytes);
//   kSavedText   the key as the Wine server saves it (bytes): a registry file in Wine's own
//                format whose keys are named below the listed key ("[]" is the key itself).
//                The server writes the whole tree in one call, where listing it asks once per
//                key and value.
// then u32 kEndMagic.
//
// What a batch writes is read back by the List requests the caller puts after its changes.
#pragma once

#include <stdint.h>

namespace kvtreg {

constexpr uint32_t kRequestMagic = 0x5154564B; // "KVTQ"
constexpr uint32_t kAnswerMagic = 0x4154564B;  // "KVTA"
constexpr uint32_t kEndMagic = 0x4554564B;     // "KVTE"
constexpr uint32_t kVersion = 2;

enum Operation : uint8_t {
    End = 0,
    List = 1,        // the key and everything below it
    CreateKey = 2,   // with the keys above it
    SetValue = 3,    // creating the key
    DeleteValue = 4, // nothing to do when absent
    DeleteTree = 5,  // the key and everything below it; nothing to do when absent
    MoveTree = 6,    // copied to the target, then the source deleted when asked; nothing to
                     // do when the source is absent or the target exists
};

// How a listing is sent.
enum ListForm : uint8_t { kListedKeys = 0, kSavedText = 1 };

enum Root : uint8_t { LocalMachine = 0, CurrentUser = 1 };

enum View : uint8_t { Native = 0, View64 = 1, View32 = 2 };

// Statuses besides Win32's error codes.
constexpr uint32_t kReadBackDiffers = 0xE0000001; // a deleted value or key is still there
constexpr uint32_t kNotAttempted = 0xE0000002;    // an earlier request of the batch failed

} // namespace kvtreg
