// The modified BDE interface: copies of the compiler's files in which the BDE's library
// name and registry key are overwritten, at equal length, by the engine's.
#pragma once

#include "setup/setup_host.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

struct PatchContext {
    std::string EngineVersion;      // "3x"
    std::string RedirectedVersions; // "35,30"
    SetupHost& Host;
};

// Overwrites every occurrence of `search` by `replacement` (same length, else nothing).
void ReplaceInPlace(std::string& buffer, const std::string& search, const std::string& replacement);
void ReplaceInPlace(char* buffer, size_t size, const std::string& search,
                    const std::string& replacement);

using PatchRows = std::vector<std::pair<std::string, std::string>>;

// The ordered (search, replacement) rows applied to every file.
PatchRows PatchTable(const PatchContext& context);

// Applies the rows, each by ReplaceInPlace, to content that arrives in pieces, giving exactly
// the bytes that applying them one after another to the whole content would give. Each row
// runs as its own stage over the bytes the previous row has finished with, holding back the
// last (search length - 1) bytes, where an occurrence may still begin.
class ChunkPatcher {
  public:
    ChunkPatcher(const PatchRows& rows, size_t chunkSize);

    // Where the next piece goes: up to the chunk size given to the constructor.
    char* Input() { return FBuffer.get() + FReserve; }

    // Patches the `count` bytes put at Input(); `last` for the final piece, which releases
    // every byte held back. Returns the bytes that are now final, in order; they stay valid
    // until the next piece is put at Input().
    std::string_view Process(size_t count, bool last);

    // Whether the rows give the same result piece by piece. A row whose replacement can
    // complete an occurrence of its own search text that begins before it would make
    // ReplaceInPlace reach back without bound, so such a table needs the whole content in one
    // piece.
    static bool Streams(const PatchRows& rows);

  private:
    struct Stage {
        std::string Search, Replacement, Held;
    };
    // Search texts of one length, told apart from other bytes by what they hold at two
    // offsets: a piece is searched for all of them at once.
    struct Group {
        size_t First = 0, Second = 0;  // the offsets
        std::string AtFirst, AtSecond; // the bytes the texts hold there
        std::vector<size_t> Stages;
    };
    // Where each stage's search text occurs first and last in `size` bytes at `data`, into
    // FFound.
    void findStages(const char* data, size_t size);
    // Finds the positions where a text of `g` may begin, quickly, up to where it returns.
    template <typename F>
    static size_t scanCandidates(const char* data, size_t positions, const Group& g, F&& found);
    std::vector<Stage> FStages;
    std::vector<Group> FGroups;
    static constexpr size_t kNone = SIZE_MAX;
    struct Found {
        size_t First = kNone, Last = kNone;
    };
    std::vector<Found> FFound; // per stage, in the current piece
    // Where the stages wrote in the current piece: runs of (position in the buffer, length).
    std::vector<std::pair<size_t, size_t>> FWrites;
    static constexpr size_t kMaxWrites = 64;
    size_t FReserve = 0; // room before the input for the bytes the stages hold back
    size_t FChunkSize = 0;
    std::unique_ptr<char[]> FBuffer;
};

// The piece size PatchFile uses; 0 restores the default. Small sizes let tests put many
// piece borders into a small file.
void setPatchChunkSizeForTests(size_t size);

// Reads `source`, applies the patch table and writes `destination`, creating its folders;
// logs five lines. The file passes through in pieces, so memory stays small whatever its size.
// File errors are raised with the platform's messages, and any failure leaves the destination
// as it was (it is written beside and renamed into place).
void PatchFile(const std::string& name, const std::string& source, const std::string& destination,
               const PatchContext& context);

// PatchFile for every line of the original-files list, into `folder`.
void GenerateInterface(const std::vector<std::string>& entries, const std::string& folder,
                       const PatchContext& context);

} // namespace kvt
