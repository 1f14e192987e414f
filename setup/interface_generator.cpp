#include "setup/interface_generator.h"

#include "platform/file_stream.h"
#include "tools/kvt_tools.h"

#include <algorithm>
#include <cstring>

namespace kvt {

namespace {

// Large enough that the per-piece work vanishes, small enough that the seventeen passes over a
// piece run in the second-level cache (1 MB pieces measured slower).
constexpr size_t kDefaultChunkSize = 256u << 10;
size_t gChunkSize = kDefaultChunkSize;

bool isActive(const std::string& search, const std::string& replacement) {
    return search.size() == replacement.size() && !search.empty() && search != replacement;
}

} // namespace

void setPatchChunkSizeForTests(size_t size) {
    gChunkSize = size ? size : kDefaultChunkSize;
}

void ReplaceInPlace(std::string& buffer, const std::string& search,
                    const std::string& replacement) {
    ReplaceInPlace(buffer.data(), buffer.size(), search, replacement);
}

void ReplaceInPlace(char* buffer, size_t size, const std::string& search,
                    const std::string& replacement) {
    // Equal texts would never end the loop below; there is nothing to do for them anyway.
    if (search.size() != replacement.size() || search.empty() || search == replacement) {
        return;
    }
    // Each search resumes where a new occurrence could begin at the earliest: within the
    // search text's length before the bytes just written. Earlier bytes were searched
    // already and did not change, so this finds what a search from the start would find.
    const std::string_view text(buffer, size);
    size_t from = 0;
    for (;;) {
        const size_t hit = text.find(search, from);
        if (hit == std::string_view::npos) {
            return;
        }
        std::memcpy(buffer + hit, replacement.data(), replacement.size());
        from = hit >= search.size() - 1 ? hit - (search.size() - 1) : 0;
    }
}

PatchRows PatchTable(const PatchContext& context) {
    const std::string engine = "KVT32" + context.EngineVersion + ".DLL";
    std::vector<std::pair<std::string, std::string>> rows = {
        {"idapi32.dll", engine},
        {"idapi32.DLL", engine},
        {"IDAPI32.DLL", engine},
        {"Idapi32.dll", engine},
        {"kvtpi32.dll", engine},
        {"kvtpi32.DLL", engine},
        {"KVTPI32.DLL", engine},
        {"Kvtpi32.dll", engine},
        {"\\Borland\\Database Engine", "\\Vorn\\TrevantLinks\\KVTPI"},
    };
    const std::string& versions = context.RedirectedVersions;
    size_t pos = 0;
    while (pos <= versions.size()) {
        size_t comma = versions.find(',', pos);
        if (comma == std::string::npos) {
            comma = versions.size();
        }
        const std::string item = versions.substr(pos, comma - pos);
        rows.push_back({"kvt32" + item + ".dll", engine});
        rows.push_back({"kvt32" + item + ".DLL", engine});
        rows.push_back({"KVT32" + item + ".DLL", engine});
        rows.push_back({"Kvt32" + item + ".dll", engine});
        pos = comma + 1;
    }
    return rows;
}

ChunkPatcher::ChunkPatcher(const PatchRows& rows, size_t chunkSize) : FChunkSize(chunkSize) {
    // Rows that ReplaceInPlace skips take no stage.
    for (const auto& [search, replacement] : rows) {
        if (isActive(search, replacement)) {
            FStages.push_back({search, replacement, {}});
            FReserve += search.size() - 1;
        }
    }
    FBuffer.reset(new char[FReserve + FChunkSize + 1]);
}

bool ChunkPatcher::Streams(const PatchRows& rows) {
    for (const auto& [search, replacement] : rows) {
        if (!isActive(search, replacement)) {
            continue;
        }
        const size_t n = search.size();
        for (size_t k = 1; k < n; ++k) {
            if (search.compare(k, n - k, replacement, 0, n - k) == 0) {
                return false;
            }
        }
    }
    return true;
}

std::string_view ChunkPatcher::Process(size_t count, bool last) {
    // Stage by stage, the bytes a stage held back go right before what the previous stage
    // released, so each stage sees one contiguous run and the buffer is never copied.
    char* const base = FBuffer.get();
    size_t start = FReserve;
    size_t end = FReserve + count;
    for (Stage& stage : FStages) {
        start -= stage.Held.size();
        std::memcpy(base + start, stage.Held.data(), stage.Held.size());
        ReplaceInPlace(base + start, end - start, stage.Search, stage.Replacement);
        const size_t hold = last ? 0 : std::min(stage.Search.size() - 1, end - start);
        stage.Held.assign(base + end - hold, hold);
        end -= hold;
    }
    return {base + start, end - start};
}

void PatchFile(const std::string& name, const std::string& source, const std::string& destination,
               const PatchContext& context) {
    SetupHost& host = context.Host;
    host.LogProgress("");
    host.LogProgress("Reading original " + name + "...");
    TFileStream in(source, TFileStream::fmOpenRead);
    const auto size = static_cast<uint64_t>(in.Size());
    host.LogProgress("Patching " + name + "...");
    const PatchRows rows = PatchTable(context);
    // A table that cannot stream (never one of the profiles') gets the file in one piece.
    const size_t chunkSize = ChunkPatcher::Streams(rows) ? gChunkSize : static_cast<size_t>(size);
    ChunkPatcher patcher(rows, chunkSize);
    host.LogProgress("Writing patched " + name + "...");
    const size_t folderEnd = destination.find_last_of("\\:");
    if (folderEnd != std::string::npos) {
        CreatePath(destination.substr(0, folderEnd + 1));
    }
    // The source stays open on its own bytes while the copy is written beside the destination,
    // so both may name the same file.
    AtomicFileWriter out(destination);
    uint64_t left = size;
    do {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(left, chunkSize));
        in.ReadBuffer(patcher.Input(), count);
        left -= count;
        const std::string_view bytes = patcher.Process(count, left == 0);
        out.Write(bytes.data(), bytes.size());
    } while (left > 0);
    out.Commit();
    host.LogProgress("The patched " + name + " has been written to " + destination + ".");
}

void GenerateInterface(const std::vector<std::string>& entries, const std::string& folder,
                       const PatchContext& context) {
    for (const std::string& line : entries) {
        const std::string value = ExtractPairValue(line);
        std::string source;
        std::string destination;
        if (!value.empty()) {
            source = ExtractPairName(line);
            destination = folder + "\\" + value;
        } else {
            source = line;
            destination = folder + "\\" + ExtractFileName(line);
        }
        PatchFile(ExtractFileName(source), source, destination, context);
    }
}

} // namespace kvt
