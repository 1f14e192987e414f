#include "setup/interface_generator.h"

#include "platform/file_stream.h"
#include "tools/kvt_tools.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kvt {

namespace {

// Reads and writes of a megabyte, as a plain copy makes them: smaller pieces cost more system
// time than the passes over them save. The search goes through a piece in blocks that stay in
// the first-level cache.
constexpr size_t kDefaultChunkSize = 1u << 20;
size_t gChunkSize = kDefaultChunkSize;

template <typename F>
void replaceAll(char* buffer, size_t size, const std::string& search,
                const std::string& replacement, F&& wrote, size_t from = 0, size_t to = SIZE_MAX);

bool isActive(const std::string& search, const std::string& replacement) {
    return search.size() == replacement.size() && !search.empty() && search != replacement;
}

#ifdef __SSE2__
// The positions among the first `positions` of `data` whose bytes at the offsets `first` and
// `second` are among `a` and `b` (A and B of them), 32 at a time; `found` gets each and says
// whether to go on. Returns where it stopped: the positions from there on are not looked at.
template <size_t A, size_t B, typename F>
size_t scanPairs(const char* data, size_t positions, size_t first, size_t second, const char* a,
                 const char* b, F&& found) {
    __m128i va[A];
    __m128i vb[B];
    for (size_t i = 0; i < A; ++i) {
        va[i] = _mm_set1_epi8(a[i]);
    }
    for (size_t i = 0; i < B; ++i) {
        vb[i] = _mm_set1_epi8(b[i]);
    }
    auto matches = [&](const char* at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + second));
        __m128i mx = _mm_cmpeq_epi8(x, va[0]);
        for (size_t i = 1; i < A; ++i) {
            mx = _mm_or_si128(mx, _mm_cmpeq_epi8(x, va[i]));
        }
        __m128i my = _mm_cmpeq_epi8(y, vb[0]);
        for (size_t i = 1; i < B; ++i) {
            my = _mm_or_si128(my, _mm_cmpeq_epi8(y, vb[i]));
        }
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(mx, my)));
    };
    size_t at = 0;
    for (; at + 32 <= positions; at += 32) {
        uint32_t bits = matches(data + at) | (matches(data + at + 16) << 16);
        for (; bits != 0; bits &= bits - 1) {
            if (!found(at + static_cast<size_t>(__builtin_ctz(bits)))) {
                return positions;
            }
        }
    }
    return at;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same with 32 positions per test, where the processor has AVX2.
template <size_t A, size_t B, typename F>
__attribute__((target("avx2"))) size_t scanPairsWide(const char* data, size_t positions,
                                                     size_t first, size_t second, const char* a,
                                                     const char* b, F&& found) {
    __m256i va[A];
    __m256i vb[B];
    for (size_t i = 0; i < A; ++i) {
        va[i] = _mm256_set1_epi8(a[i]);
    }
    for (size_t i = 0; i < B; ++i) {
        vb[i] = _mm256_set1_epi8(b[i]);
    }
    size_t at = 0;
    for (; at + 32 <= positions; at += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + first));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + second));
        __m256i mx = _mm256_cmpeq_epi8(x, va[0]);
        for (size_t i = 1; i < A; ++i) {
            mx = _mm256_or_si256(mx, _mm256_cmpeq_epi8(x, va[i]));
        }
        __m256i my = _mm256_cmpeq_epi8(y, vb[0]);
        for (size_t i = 1; i < B; ++i) {
            my = _mm256_or_si256(my, _mm256_cmpeq_epi8(y, vb[i]));
        }
        for (auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(mx, my)));
             bits != 0; bits &= bits - 1) {
            if (!found(at + static_cast<size_t>(__builtin_ctz(bits)))) {
                return positions;
            }
        }
    }
    return at;
}

const bool kWide = __builtin_cpu_supports("avx2");
#endif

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
    replaceAll(buffer, size, search, replacement, [](size_t) {});
}

namespace {

// ReplaceInPlace, telling `wrote` where it wrote each replacement. The caller may know that
// no occurrence begins before `from` nor ends after `to`: the search stays within them, and
// the bytes each replacement may complete an occurrence with.
template <typename F>
void replaceAll(char* buffer, size_t size, const std::string& search,
                const std::string& replacement, F&& wrote, size_t from, size_t to) {
    // Equal texts would never end the loop below; there is nothing to do for them anyway.
    if (search.size() != replacement.size() || search.empty() || search == replacement) {
        return;
    }
    const size_t n = search.size();
    to = std::min(to, size);
    // Each search resumes where a new occurrence could begin at the earliest: within the
    // search text's length before the bytes just written. Earlier bytes were searched
    // already and did not change, so this finds what a search from the start would find.
    while (from < to) {
        // memmem skips ahead by what it has seen; a plain find stops at each first letter.
        const void* found = memmem(buffer + from, to - from, search.data(), n);
        if (!found) {
            return;
        }
        const size_t hit = static_cast<size_t>(static_cast<const char*>(found) - buffer);
        std::memcpy(buffer + hit, replacement.data(), n);
        wrote(hit);
        from = hit >= n - 1 ? hit - (n - 1) : 0;
        // An occurrence the replacement completes ends within a length after it.
        to = std::max(to, std::min(size, hit + 2 * n - 1));
    }
}

} // namespace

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
    FFound.resize(FStages.size());
    // Texts of one length in one group, each group told by the two offsets where its texts
    // hold the fewest different bytes (".dll" and ".DLL" share the dot, for one).
    for (size_t k = 0; k < FStages.size(); ++k) {
        const size_t n = FStages[k].Search.size();
        auto group = std::find_if(FGroups.begin(), FGroups.end(), [&](const Group& g) {
            return FStages[g.Stages[0]].Search.size() == n;
        });
        if (group == FGroups.end()) {
            group = FGroups.insert(FGroups.end(), Group{});
        }
        group->Stages.push_back(k);
    }
    for (Group& g : FGroups) {
        const size_t n = FStages[g.Stages[0]].Search.size();
        std::vector<std::string> bytesAt(n);
        for (size_t at = 0; at < n; ++at) {
            for (size_t k : g.Stages) {
                if (bytesAt[at].find(FStages[k].Search[at]) == std::string::npos) {
                    bytesAt[at] += FStages[k].Search[at];
                }
            }
        }
        auto fewest = [&](size_t skip) {
            size_t best = n;
            for (size_t at = 0; at < n; ++at) {
                // Of equal counts, the one farthest from the other offset.
                if (at != skip && (best == n || bytesAt[at].size() < bytesAt[best].size() ||
                                   (bytesAt[at].size() == bytesAt[best].size() && skip < n &&
                                    (at > skip ? at - skip : skip - at) >
                                        (best > skip ? best - skip : skip - best)))) {
                    best = at;
                }
            }
            return best;
        };
        g.First = fewest(n);
        g.Second = n > 1 ? fewest(g.First) : g.First;
        g.AtFirst = bytesAt[g.First];
        g.AtSecond = bytesAt[g.Second];
    }
}

template <typename F>
size_t ChunkPatcher::scanCandidates(const char* data, size_t positions, const Group& g, F&& found) {
#ifdef __SSE2__
    const char* a = g.AtFirst.data();
    const char* b = g.AtSecond.data();
    const size_t first = g.First;
    const size_t second = g.Second;
    // The byte counts the profiles' tables have; other tables are looked at byte by byte.
#if defined(__x86_64__) && defined(__GNUC__)
    if (kWide) {
        switch (g.AtFirst.size() * 8 + g.AtSecond.size()) {
        case 1 * 8 + 1:
            return scanPairsWide<1, 1>(data, positions, first, second, a, b, found);
        case 1 * 8 + 2:
            return scanPairsWide<1, 2>(data, positions, first, second, a, b, found);
        case 2 * 8 + 1:
            return scanPairsWide<2, 1>(data, positions, first, second, a, b, found);
        case 2 * 8 + 2:
            return scanPairsWide<2, 2>(data, positions, first, second, a, b, found);
        default:
            break;
        }
    }
#endif
    switch (g.AtFirst.size() * 8 + g.AtSecond.size()) {
    case 1 * 8 + 1:
        return scanPairs<1, 1>(data, positions, first, second, a, b, found);
    case 1 * 8 + 2:
        return scanPairs<1, 2>(data, positions, first, second, a, b, found);
    case 2 * 8 + 1:
        return scanPairs<2, 1>(data, positions, first, second, a, b, found);
    case 2 * 8 + 2:
        return scanPairs<2, 2>(data, positions, first, second, a, b, found);
    case 1 * 8 + 4:
        return scanPairs<1, 4>(data, positions, first, second, a, b, found);
    case 4 * 8 + 1:
        return scanPairs<4, 1>(data, positions, first, second, a, b, found);
    case 2 * 8 + 4:
        return scanPairs<2, 4>(data, positions, first, second, a, b, found);
    case 4 * 8 + 2:
        return scanPairs<4, 2>(data, positions, first, second, a, b, found);
    default:
        break;
    }
#else
    (void)data, (void)positions, (void)g, (void)found;
#endif
    return 0;
}

void ChunkPatcher::findStages(const char* data, size_t size) {
    for (Found& found : FFound) {
        found = Found{};
    }
    // Block by block, every group's search over a block runs while the block is in the
    // first-level cache; a multiple of 32 positions, so only a piece's last block ends in
    // positions looked at one by one.
    constexpr size_t kBlock = 16u << 10;
    for (size_t from = 0; from < size; from += kBlock) {
        for (const Group& g : FGroups) {
            const size_t n = FStages[g.Stages[0]].Search.size();
            if (size < n || from >= size - n + 1) {
                continue;
            }
            auto check = [&](size_t at) {
                for (size_t k : g.Stages) {
                    if (std::memcmp(data + at, FStages[k].Search.data(), n) == 0) {
                        Found& found = FFound[k];
                        found.First = std::min(found.First, at);
                        found.Last = at;
                        break; // the texts of a group differ
                    }
                }
            };
            const size_t upto = std::min(size - n + 1, from + kBlock);
            size_t at = from + scanCandidates(data + from, upto - from, g, [&](size_t candidate) {
                            check(from + candidate);
                            return true;
                        });
            for (; at < upto; ++at) {
                check(at);
            }
        }
    }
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
    //
    // A stage whose text cannot occur in what it gets is skipped. Each gets the bytes the
    // stages before it held back, then the piece as it came (less what they hold back now),
    // with what earlier stages wrote: its text occurs there only if it occurs in the piece,
    // or begins in the held bytes and ends at most its length - 1 into the piece, or
    // overlaps a write of an earlier stage.
    char* const base = FBuffer.get();
    size_t start = FReserve;
    size_t end = FReserve + count;
    findStages(base + FReserve, count);
    FWrites.clear();
    bool manyWrites = false; // too many to look around each: every later stage looks at all
    for (size_t k = 0; k < FStages.size(); ++k) {
        Stage& stage = FStages[k];
        const size_t n = stage.Search.size();
        start -= stage.Held.size();
        std::memcpy(base + start, stage.Held.data(), stage.Held.size());
        // Where occurrences may lie, as [from, to) of the buffer: around the ones the piece
        // held, in the held bytes, and around the writes of earlier stages.
        size_t from = end;
        size_t to = start;
        auto mayOccurIn = [&](size_t first, size_t last) {
            first = std::max(first, start);
            last = std::min(last, end);
            if (first < last &&
                memmem(base + first, last - first, stage.Search.data(), stage.Search.size())) {
                from = std::min(from, first);
                to = std::max(to, last);
            }
        };
        if (manyWrites) {
            from = start;
            to = end;
        }
        if (const Found& found = FFound[k]; found.Last != kNone) {
            from = std::min(from, FReserve + found.First);
            to = std::max(to, FReserve + found.Last + n);
        }
        if (!manyWrites) {
            mayOccurIn(start, FReserve + n - 1);
            for (const auto& [at, length] : FWrites) {
                mayOccurIn(at >= n - 1 ? at - (n - 1) : 0, at + length + n - 1);
            }
        }
        if (from < to) {
            replaceAll(
                base + start, end - start, stage.Search, stage.Replacement,
                [&](size_t hit) {
                    const size_t at = start + hit;
                    if (!FWrites.empty() && at <= FWrites.back().first + FWrites.back().second &&
                        at + n >= FWrites.back().first) {
                        // A write that meets the last run (as adjacent hits do) joins it.
                        auto& run = FWrites.back();
                        const size_t runEnd = std::max(run.first + run.second, at + n);
                        run.first = std::min(run.first, at);
                        run.second = runEnd - run.first;
                    } else if (FWrites.size() < kMaxWrites) {
                        FWrites.emplace_back(at, n);
                    } else {
                        manyWrites = true;
                    }
                },
                from - start, to - start);
        }
        const size_t hold = last ? 0 : std::min(n - 1, end - start);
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
