#include "setup/interface_generator.h"

#include "platform/file_stream.h"
#include "platform/host_io.h"
#include "tools/kvt_tools.h"

#include <cstring>
#include <memory>

namespace kvt {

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

std::vector<std::pair<std::string, std::string>> PatchTable(const PatchContext& context) {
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

void PatchFile(const std::string& name, const std::string& source, const std::string& destination,
               const PatchContext& context) {
    SetupHost& host = context.Host;
    host.LogProgress("");
    host.LogProgress("Reading original " + name + "...");
    // The whole file, in a buffer that is not cleared first: every byte is read into it.
    std::unique_ptr<hostio::LargeBuffer> buffer;
    {
        TFileStream in(source, TFileStream::fmOpenRead);
        buffer = std::make_unique<hostio::LargeBuffer>(static_cast<size_t>(in.Size()));
        in.ReadBuffer(buffer->data(), buffer->size());
    }
    host.LogProgress("Patching " + name + "...");
    for (const auto& [search, replacement] : PatchTable(context)) {
        ReplaceInPlace(buffer->data(), buffer->size(), search, replacement);
    }
    host.LogProgress("Writing patched " + name + "...");
    const size_t folderEnd = destination.find_last_of("\\:");
    if (folderEnd != std::string::npos) {
        CreatePath(destination.substr(0, folderEnd + 1));
    }
    WriteFileAtomically(destination, buffer->data(), buffer->size());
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
