#include "setup/setup_manifest.h"

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/prefix.h"
#include "platform/registry/reg_text.h"
#include "platform/registry/registry_files.h"
#include "platform/win_path.h"
#include "setup/design_install.h"
#include "tools/kvt_tools.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kFormat = "kvtconfig-setup-manifest";
constexpr int kVersion = 1;

std::runtime_error fileError(const std::string& what, const fs::path& path, int err) {
    return std::runtime_error("Cannot " + what + " " + path.string() + ": " + std::strerror(err));
}

std::string nowUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::vector<uint8_t> unhex(const std::string& text) {
    auto digit = [&](char c) {
        const int value = regtext::hexDigitValue(static_cast<unsigned char>(c));
        if (value < 0) {
            throw std::runtime_error("\"" + text + "\" is no hexadecimal data");
        }
        return value;
    };
    if (text.size() % 2) {
        throw std::runtime_error("\"" + text + "\" is no hexadecimal data");
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    }
    return out;
}

class Sha256 {
  public:
    Sha256() : FContext(EVP_MD_CTX_new()) {
        if (!FContext || !EVP_DigestInit_ex(FContext, EVP_sha256(), nullptr)) {
            throw std::runtime_error("SHA-256 is not available");
        }
    }
    ~Sha256() { EVP_MD_CTX_free(FContext); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const char* data, size_t size) { EVP_DigestUpdate(FContext, data, size); }
    std::string hexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        EVP_DigestFinal_ex(FContext, digest, &size);
        return hex(digest, size);
    }

  private:
    EVP_MD_CTX* FContext;
};

class Fd {
  public:
    explicit Fd(int fd) : FFd(fd) {}
    ~Fd() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return FFd; }
    int release() { return std::exchange(FFd, -1); }

  private:
    int FFd;
};

void writeAll(int fd, const char* data, size_t size, const fs::path& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw fileError("write", path, errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The state of a file, hashing its bytes and, when `copy` is given, copying them there.
// A path that holds no regular file counts as no file.
RecordedFile readFileState(const fs::path& path, const fs::path* copy = nullptr) {
    RecordedFile state;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return state;
    }
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        throw fileError("read", path, errno);
    }
    std::optional<Fd> out;
    if (copy) {
        out.emplace(::open(copy->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (out->get() < 0) {
            throw fileError("create", *copy, errno);
        }
    }
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw fileError("read", path, errno);
        }
        if (n == 0) {
            break;
        }
        hash.update(buffer.data(), static_cast<size_t>(n));
        if (out) {
            writeAll(out->get(), buffer.data(), static_cast<size_t>(n), *copy);
        }
        state.Size += static_cast<uint64_t>(n);
    }
    if (out && ::fsync(out->get()) != 0) {
        throw fileError("write", *copy, errno);
    }
    state.Exists = true;
    state.Sha256 = hash.hexDigest();
    state.Mode = st.st_mode & 07777;
    return state;
}

// Puts `bytesFrom`'s bytes at `target` with `mode`: written beside it and renamed into place,
// so the target is never half-written.
void putFileBack(const fs::path& target, const fs::path& bytesFrom, unsigned mode) {
    fs::create_directories(target.parent_path());
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
    Fd out(::mkstemp(temp.data()));
    if (out.get() < 0) {
        throw fileError("write into", target.parent_path(), errno);
    }
    try {
        Fd in(::open(bytesFrom.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) {
            throw fileError("read", bytesFrom, errno);
        }
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw fileError("read", bytesFrom, errno);
            }
            if (n == 0) {
                break;
            }
            writeAll(out.get(), buffer.data(), static_cast<size_t>(n), temp);
        }
        if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) {
            throw fileError("write", temp, errno);
        }
        if (::close(out.release()) != 0) {
            throw fileError("write", temp, errno);
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            throw fileError("replace", target, errno);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

// --- registry values, as a 32-bit program sees HKEY_CURRENT_USER ----------------------------

std::string withoutLeadingSeparator(std::string key) {
    while (!key.empty() && key.front() == '\\') {
        key.erase(0, 1);
    }
    return key;
}

Hive::Path hivePath(const std::string& key) {
    Hive::Path path;
    size_t pos = 0;
    while (pos <= key.size()) {
        size_t end = key.find('\\', pos);
        if (end == std::string::npos) {
            end = key.size();
        }
        if (end > pos) {
            path.push_back(cp1252ToUtf16(key.substr(pos, end - pos)));
        }
        pos = end + 1;
    }
    return path;
}

RegistryRoot registryRoot(HKEY root) {
    return root == HKEY_LOCAL_MACHINE ? RegistryRoot::LocalMachine : RegistryRoot::CurrentUser;
}

// The values and keys the setup writes are all below HKEY_CURRENT_USER\Software, which the
// 32-bit view shares unchanged: the key's path in the file is its name. A link key on the way
// would lead elsewhere, and is refused rather than followed.
class RecordedRegistry {
  public:
    explicit RecordedRegistry(HKEY root) : FRoot(root) {
        if (root != HKEY_CURRENT_USER) {
            throw std::runtime_error("The setup record keeps values of HKEY_CURRENT_USER only");
        }
    }
    HiveFile& file() const { return RegistryFiles::current().file(registryRoot(FRoot)); }

    // Inside an operation: the key as the file (or a running server) holds it now.
    Hive::Key* find(const std::string& key) {
        const Hive::Path path = hivePath(key);
        HiveFile& f = file();
        if (f.access() == RegistryAccess::Live) {
            f.prepare(path);
        }
        const auto hive = f.hive();
        Hive::Key* at = hive->root();
        for (const auto& part : path) {
            at = hive->child(at, part);
            if (!at) {
                return nullptr;
            }
            if (hive->isLink(at)) {
                throw std::runtime_error(RootName(FRoot) + "\\" + key +
                                         " is reached through a link key, which the setup "
                                         "record does not follow");
            }
        }
        return at;
    }
    RecordedValue value(const std::string& key, const std::string& name) {
        RecordedValue state;
        if (Hive::Key* k = find(key)) {
            if (const regtext::Value* v = file().hive()->value(k, cp1252ToUtf16(name))) {
                state.Exists = true;
                state.Type = v->type;
                state.Data = v->data;
            }
        }
        return state;
    }
    bool keyIsEmpty(const std::string& key) {
        Hive::Key* k = find(key);
        const auto hive = file().hive();
        return k && hive->subkeyCount(k) == 0 && hive->values(k).empty();
    }
    void apply(const RegistryChange& change) {
        HiveFile& f = file();
        if (auto reason = f.unwritableReason()) {
            throw ERegistryException(*reason);
        }
        f.apply(change);
    }

  private:
    HKEY FRoot;
};

struct ValueSlot {
    std::string key, name;
};

// Every value the chosen steps may write, as UpdateLibrarySettings and the last step write them.
std::vector<ValueSlot> valueSlots(const TEnvironmentProfile& p, const SetupProposals& proposals,
                                  const SetupChoices& choices) {
    std::vector<ValueSlot> slots;
    if (proposals.Design != DesignChoice::Skip) {
        slots.push_back({p.LibraryKey, p.SearchPathValue});
        if (!p.ComplibKey.empty()) {
            slots.push_back({p.ComplibKey, p.ComplibValue});
        }
        if (proposals.Design == DesignChoice::Install && proposals.ChkInstallDemo) {
            slots.push_back({p.CompilerKey + "\\Session", "Project"});
        }
    }
    if (choices.LastEnvironment) {
        slots.push_back({"Software\\Vorn\\TrevantLinks", "LastEnvironment"});
    }
    for (auto& slot : slots) {
        slot.key = withoutLeadingSeparator(slot.key);
    }
    return slots;
}

// Every file the chosen steps may write, move or remove, as the steps name them.
std::vector<std::string> fileSlots(const TEnvironmentProfile& p, const SetupProposals& proposals,
                                   const SetupChoices& choices) {
    std::vector<std::string> paths;
    if (proposals.ChkGenerate) {
        for (const std::string& line : proposals.MemoOriginal) {
            const std::string value = ExtractPairValue(line);
            paths.push_back(proposals.EditPatched.Text + "\\" +
                            (value.empty() ? ExtractFileName(line) : value));
        }
    }
    if (proposals.Design != DesignChoice::Skip && !p.PackageCopyList.empty()) {
        for (const CopyItem& item : ExpandCopyList(p)) {
            paths.push_back(item.Target);
            if (item.Marked) {
                paths.push_back(item.Backup);
            }
        }
    }
    if (choices.Tools != ToolsChoice::Skip) {
        for (const std::string* tool :
             {&proposals.EditExplorerPath.Text, &proposals.EditQueryBuilderPath.Text}) {
            if (!tool->empty()) {
                paths.push_back(*tool);
                paths.push_back(*tool + ".old");
            }
        }
    }
    return paths;
}

const char* designName(DesignChoice d) {
    return d == DesignChoice::Install ? "install" : d == DesignChoice::Remove ? "remove" : "skip";
}

const char* toolsName(ToolsChoice t) {
    return t == ToolsChoice::Install ? "install" : t == ToolsChoice::Remove ? "remove" : "skip";
}

// --- the manifest's JSON -----------------------------------------------------------------------

std::string octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// The program's texts are code page 1252; the record is UTF-8.
json text(const std::string& cp1252) {
    return cp1252ToUtf8(cp1252);
}
std::string textFrom(const json& j) {
    return utf8ToCp1252(j.get<std::string>());
}

json fileJson(const RecordedFile& f) {
    if (!f.Exists) {
        return nullptr;
    }
    json j = {{"sha256", f.Sha256}, {"size", f.Size}, {"mode", octal(f.Mode)}};
    if (!f.Saved.empty()) {
        j["saved"] = f.Saved;
    }
    return j;
}

RecordedFile fileFrom(const json& j) {
    RecordedFile f;
    if (j.is_null()) {
        return f;
    }
    f.Exists = true;
    f.Sha256 = j.at("sha256").get<std::string>();
    f.Size = j.at("size").get<uint64_t>();
    f.Mode = static_cast<unsigned>(std::stoul(j.at("mode").get<std::string>(), nullptr, 8));
    f.Saved = j.value("saved", "");
    return f;
}

bool isText(uint32_t type) {
    return type == regtext::REG_SZ || type == regtext::REG_EXPAND_SZ;
}

std::string textOf(const RecordedValue& v) {
    std::u16string units = regtext::dataUnits(v.Data);
    if (const size_t nul = units.find(u'\0'); nul != std::u16string::npos) {
        units.resize(nul);
    }
    return utf16ToCp1252(units);
}

json valueJson(const RecordedValue& v) {
    if (!v.Exists) {
        return nullptr;
    }
    json j = {{"type", v.Type}, {"data", hex(v.Data.data(), v.Data.size())}};
    if (isText(v.Type)) {
        j["text"] = cp1252ToUtf8(textOf(v));
    }
    return j;
}

RecordedValue valueFrom(const json& j) {
    RecordedValue v;
    if (j.is_null()) {
        return v;
    }
    v.Exists = true;
    v.Type = j.at("type").get<uint32_t>();
    v.Data = unhex(j.at("data").get<std::string>());
    return v;
}

json recordJson(const SetupRecord& r) {
    json j;
    j["format"] = kFormat;
    j["version"] = kVersion;
    j["state"] = r.Undone ? "undone" : "done";
    j["time"] = r.Time;
    if (r.Undone) {
        j["undone_time"] = r.UndoneTime;
    }
    j["environment"] = r.Environment.empty() ? json() : text(r.Environment);
    j["design"] = r.Design;
    j["tools"] = r.Tools;
    j["generate"] = r.GenerateFolder ? text(*r.GenerateFolder) : json();
    j["finished"] = r.Finished;
    j["files"] = json::array();
    for (const FileChange& f : r.Files) {
        json e = {{"path", text(f.Path)},
                  {"host", f.Host.string()},
                  {"before", fileJson(f.Before)},
                  {"after", fileJson(f.After)}};
        if (!f.ContentFrom.empty()) {
            e["content_from"] = text(f.ContentFrom);
        }
        j["files"].push_back(std::move(e));
    }
    j["folders_created"] = json::array();
    for (const fs::path& folder : r.FoldersCreated) {
        j["folders_created"].push_back(folder.string());
    }
    j["registry"] = json::array();
    for (const ValueChange& v : r.Values) {
        j["registry"].push_back({{"root", RootName(v.Root)},
                                 {"key", text(v.Key)},
                                 {"value", text(v.Name)},
                                 {"before", valueJson(v.Before)},
                                 {"after", valueJson(v.After)}});
    }
    j["keys_created"] = json::array();
    for (const RecordedKey& k : r.KeysCreated) {
        j["keys_created"].push_back({{"root", RootName(k.Root)}, {"key", text(k.Key)}});
    }
    return j;
}

HKEY rootFrom(const std::string& name) {
    if (name == "HKEY_CURRENT_USER") {
        return HKEY_CURRENT_USER;
    }
    if (name == "HKEY_LOCAL_MACHINE") {
        return HKEY_LOCAL_MACHINE;
    }
    throw std::runtime_error("unknown registry root \"" + name + "\"");
}

SetupRecord recordFrom(const json& j) {
    if (j.value("format", "") != kFormat || j.value("version", 0) != kVersion) {
        throw std::runtime_error("it is no setup record of this version of kvtconfig");
    }
    SetupRecord r;
    r.Undone = j.at("state").get<std::string>() == "undone";
    r.Time = j.at("time").get<std::string>();
    r.UndoneTime = j.value("undone_time", "");
    r.Environment = j.at("environment").is_null() ? "" : textFrom(j.at("environment"));
    r.Design = j.at("design").get<std::string>();
    r.Tools = j.at("tools").get<std::string>();
    if (!j.at("generate").is_null()) {
        r.GenerateFolder = textFrom(j.at("generate"));
    }
    r.Finished = j.at("finished").get<bool>();
    for (const json& e : j.at("files")) {
        FileChange f;
        f.Path = textFrom(e.at("path"));
        f.Host = e.at("host").get<std::string>();
        f.Before = fileFrom(e.at("before"));
        f.After = fileFrom(e.at("after"));
        f.ContentFrom = e.contains("content_from") ? textFrom(e.at("content_from")) : "";
        r.Files.push_back(std::move(f));
    }
    for (const json& e : j.at("folders_created")) {
        r.FoldersCreated.emplace_back(e.get<std::string>());
    }
    for (const json& e : j.at("registry")) {
        ValueChange v;
        v.Root = rootFrom(e.at("root").get<std::string>());
        v.Key = textFrom(e.at("key"));
        v.Name = textFrom(e.at("value"));
        v.Before = valueFrom(e.at("before"));
        v.After = valueFrom(e.at("after"));
        r.Values.push_back(std::move(v));
    }
    for (const json& e : j.at("keys_created")) {
        r.KeysCreated.push_back({rootFrom(e.at("root").get<std::string>()), textFrom(e.at("key"))});
    }
    return r;
}

fs::path manifestFile(const fs::path& folder) {
    return folder / "manifest.json";
}

void writeManifest(const fs::path& folder, const SetupRecord& record) {
    const fs::path file = manifestFile(folder);
    const fs::path temp = folder / "manifest.json.new";
    const std::string text = recordJson(record).dump(2) + "\n";
    {
        Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (out.get() < 0) {
            throw fileError("create", temp, errno);
        }
        writeAll(out.get(), text.data(), text.size(), temp);
        if (::fsync(out.get()) != 0) {
            throw fileError("write", temp, errno);
        }
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        throw fileError("replace", file, errno);
    }
}

// The host path of a folder above `path` that does not exist yet, deepest first.
std::vector<fs::path> missingFolders(const fs::path& path) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path at = path.parent_path(); !at.empty() && at != at.root_path();
         at = at.parent_path()) {
        if (fs::exists(at, ec)) {
            break;
        }
        missing.push_back(at);
    }
    return missing;
}

} // namespace

std::string RootName(HKEY root) {
    return root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::optional<std::string> ValueText(const RecordedValue& v) {
    if (!v.Exists || !isText(v.Type)) {
        return std::nullopt;
    }
    return cp1252ToUtf8(textOf(v));
}

std::string DescribeValue(const RecordedValue& v) {
    if (!v.Exists) {
        return "(none)";
    }
    if (isText(v.Type)) {
        return std::string(v.Type == regtext::REG_SZ ? "" : "REG_EXPAND_SZ ") + "\"" +
               cp1252ToUtf8(textOf(v)) + "\"";
    }
    if (v.Type == regtext::REG_DWORD && v.Data.size() == 4) {
        const uint32_t n = v.Data[0] | (v.Data[1] << 8) | (v.Data[2] << 16) |
                           (static_cast<uint32_t>(v.Data[3]) << 24);
        char text[32];
        std::snprintf(text, sizeof text, "REG_DWORD 0x%08x", n);
        return text;
    }
    return "type " + std::to_string(v.Type) + " hex:" + hex(v.Data.data(), v.Data.size());
}

fs::path SetupRecordFolder() {
    return currentPrefix().root() / "kvtconfig" / "last-setup";
}

std::optional<SetupRecord> LoadSetupRecord() {
    const fs::path file = manifestFile(SetupRecordFolder());
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw fileError("read", file, errno);
    }
    try {
        return recordFrom(json::parse(in));
    } catch (const std::exception& e) {
        throw std::runtime_error("The setup record " + file.string() +
                                 " cannot be read: " + e.what());
    }
}

// --- recording ---------------------------------------------------------------------------------

struct SetupRecorder::Impl {
    fs::path Staging;
    SetupRecord Record;
    struct Candidate {
        std::string path;
        fs::path host;
        RecordedFile before;
    };
    std::vector<Candidate> Files;
    std::vector<fs::path> MissingFolders;
    struct Slot {
        std::string key, name;
        RecordedValue before;
    };
    std::vector<Slot> Values;
    std::vector<std::string> MissingKeys; // deepest first
    bool Finished = false;
};

SetupRecorder::SetupRecorder(const TEnvironmentProfile& profile, const SetupProposals& proposals,
                             const SetupChoices& choices)
    : F(std::make_unique<Impl>()) {
    SetupRecord& r = F->Record;
    if (choices.LastEnvironment) {
        r.Environment = EnvironmentRadioCaption(*choices.LastEnvironment);
    } else if (profile.Selected) {
        r.Environment = EnvironmentRadioCaption(*profile.Selected);
    }
    r.Design = designName(proposals.Design);
    r.Tools = toolsName(choices.Tools);
    if (proposals.ChkGenerate) {
        r.GenerateFolder = proposals.EditPatched.Text;
    }

    const fs::path folder = SetupRecordFolder();
    F->Staging = folder.parent_path() / "last-setup.new";
    std::error_code ec;
    fs::remove_all(F->Staging, ec); // left by a run that was killed
    fs::create_directories(F->Staging / "former");

    std::set<fs::path> seen;
    std::set<fs::path> missing;
    for (const std::string& path : fileSlots(profile, proposals, choices)) {
        const fs::path found = resolveWindowsPath(path).path;
        const WindowsPath parts = parseWindowsPath(path);
        if (found.empty() || parts.components.empty()) {
            continue;
        }
        // An existing name is matched without regard to case, but a file the steps make anew
        // (after moving the old one away) gets the case they give: both may change.
        for (const fs::path& host : {found, found.parent_path() / parts.components.back()}) {
            if (!seen.insert(host).second) {
                continue;
            }
            const std::string saved = "former/" + std::to_string(F->Files.size() + 1);
            const fs::path copy = F->Staging / saved;
            RecordedFile before = readFileState(host, &copy);
            if (before.Exists) {
                before.Saved = saved;
            } else {
                fs::remove(copy, ec);
                for (const fs::path& m : missingFolders(host)) {
                    if (missing.insert(m).second) {
                        F->MissingFolders.push_back(m);
                    }
                }
            }
            F->Files.push_back({path, host, std::move(before)});
        }
    }

    RegistryOperation operation;
    RecordedRegistry reg(HKEY_CURRENT_USER);
    std::set<std::string> missingKeys;
    for (const ValueSlot& slot : valueSlots(profile, proposals, choices)) {
        F->Values.push_back({slot.key, slot.name, reg.value(slot.key, slot.name)});
        for (std::string key = slot.key; !key.empty() && !reg.find(key);) {
            if (missingKeys.insert(key).second) {
                F->MissingKeys.push_back(key);
            }
            const size_t cut = key.rfind('\\');
            key = cut == std::string::npos ? "" : key.substr(0, cut);
        }
    }
}

SetupRecorder::~SetupRecorder() {
    if (!F->Finished) {
        std::error_code ec;
        fs::remove_all(F->Staging, ec);
    }
}

bool SetupRecorder::Finish(bool finished) {
    F->Finished = true;
    SetupRecord& r = F->Record;
    r.Time = nowUtc();
    r.Finished = finished;
    std::error_code ec;
    for (Impl::Candidate& c : F->Files) {
        RecordedFile after = readFileState(c.host);
        if (after == c.before) {
            if (!c.before.Saved.empty()) {
                fs::remove(F->Staging / c.before.Saved, ec);
            }
            continue;
        }
        r.Files.push_back({c.path, c.host, c.before, after, ""});
    }
    // A file that now holds another's former bytes was moved or copied from it.
    for (FileChange& f : r.Files) {
        for (const FileChange& other : r.Files) {
            if (&other != &f && f.After.Exists && other.Before.Exists &&
                other.Before.Sha256 == f.After.Sha256) {
                f.ContentFrom = other.Path;
                break;
            }
        }
    }
    for (const fs::path& folder : F->MissingFolders) {
        if (fs::is_directory(folder, ec)) {
            r.FoldersCreated.push_back(folder);
        }
    }
    {
        RegistryOperation operation;
        RecordedRegistry reg(HKEY_CURRENT_USER);
        for (const Impl::Slot& slot : F->Values) {
            RecordedValue after = reg.value(slot.key, slot.name);
            if (!(after == slot.before)) {
                r.Values.push_back({HKEY_CURRENT_USER, slot.key, slot.name, slot.before, after});
            }
        }
        for (const std::string& key : F->MissingKeys) {
            if (reg.find(key)) {
                r.KeysCreated.push_back({HKEY_CURRENT_USER, key});
            }
        }
    }
    // Folders and keys are made deepest last: they go deepest first.
    std::sort(r.FoldersCreated.begin(), r.FoldersCreated.end(), std::greater<>());
    std::sort(
        r.KeysCreated.begin(), r.KeysCreated.end(),
        [](const RecordedKey& a, const RecordedKey& b) { return a.Key.size() > b.Key.size(); });

    if (r.Files.empty() && r.Values.empty() && r.FoldersCreated.empty() && r.KeysCreated.empty()) {
        fs::remove_all(F->Staging, ec);
        return false;
    }
    writeManifest(F->Staging, r);
    // The new record takes the old one's place in two renames; the old one goes last.
    const fs::path folder = SetupRecordFolder();
    const fs::path old = folder.parent_path() / "last-setup.old";
    fs::remove_all(old, ec);
    if (fs::exists(folder, ec)) {
        fs::rename(folder, old);
    }
    fs::rename(F->Staging, folder);
    fs::remove_all(old, ec);
    return true;
}

// --- undoing -----------------------------------------------------------------------------------

UndoResult UndoSetupRun(const SetupRecord& record, bool dryRun) {
    UndoResult result;
    const fs::path folder = SetupRecordFolder();

    // Files: what each holds now against what the run left and what was there before.
    for (const FileChange& f : record.Files) {
        const RecordedFile now = readFileState(f.Host);
        UndoStep step{UndoKind::File, f.Path, f.Before.Exists ? "restore" : "remove"};
        step.FileEntry = &f;
        if (now == f.Before) {
            step.AlreadyDone = true;
        } else if (!(now == f.After)) {
            result.Conflicts.push_back(
                f.Path + ": " +
                (now.Exists ? f.After.Exists ? "changed since the setup run"
                                             : "made again since the setup run removed it"
                            : "removed since the setup run"));
        } else if (f.Before.Exists) {
            // The kept bytes must be the former ones, or the undo would put back other bytes.
            const RecordedFile saved = readFileState(folder / f.Before.Saved);
            if (saved.Sha256 != f.Before.Sha256) {
                result.Conflicts.push_back(f.Path + ": its former bytes, kept as " +
                                           (folder / f.Before.Saved).string() +
                                           ", are missing or damaged");
            }
        }
        result.Steps.push_back(step);
    }

    // The registry: checked and changed in one operation, saved once per root.
    RegistryOperation operation;
    RecordedRegistry reg(HKEY_CURRENT_USER);
    std::vector<const ValueChange*> toSet;
    for (const ValueChange& v : record.Values) {
        const std::string name = RootName(v.Root) + "\\" + v.Key + "\\" + v.Name;
        const RecordedValue now = reg.value(v.Key, v.Name);
        UndoStep step{UndoKind::Value, name, v.Before.Exists ? "set" : "delete"};
        step.ValueEntry = &v;
        if (now == v.Before) {
            step.AlreadyDone = true;
        } else if (!(now == v.After)) {
            result.Conflicts.push_back(name + ": now " + DescribeValue(now) +
                                       ", but the setup run left " + DescribeValue(v.After));
        } else {
            toSet.push_back(&v);
        }
        result.Steps.push_back(step);
    }
    if (!result.Conflicts.empty()) {
        return result; // the operation ends unsaved
    }
    for (const ValueChange* v : toSet) {
        const Hive::Path path = hivePath(v->Key);
        if (v->Before.Exists) {
            reg.apply({RegistryChange::SetValue,
                       path,
                       {},
                       true,
                       {cp1252ToUtf16(v->Name), v->Before.Type, v->Before.Data}});
        } else {
            reg.apply(
                {RegistryChange::DeleteValue, path, {}, true, {cp1252ToUtf16(v->Name), 0, {}}});
        }
    }
    // Keys the run created go when nothing is left in them (deepest first, so that a parent
    // emptied by its child's removal goes too).
    for (const RecordedKey& k : record.KeysCreated) {
        if (reg.keyIsEmpty(k.Key)) {
            reg.apply({RegistryChange::DeleteTree, hivePath(k.Key), {}, true, {}});
            result.Steps.push_back({UndoKind::Key, RootName(k.Root) + "\\" + k.Key, "remove"});
        }
    }
    for (const fs::path& f : record.FoldersCreated) {
        result.Steps.push_back({UndoKind::Folder, f.string(), "remove"});
    }
    if (dryRun) {
        return result; // the operation ends unsaved
    }
    operation.commit();

    // Files, each written beside and renamed into place; one that fails does not stop the rest.
    for (const UndoStep& step : result.Steps) {
        if (step.Kind != UndoKind::File || step.AlreadyDone) {
            continue;
        }
        const FileChange& f = *step.FileEntry;
        try {
            if (f.Before.Exists) {
                putFileBack(f.Host, folder / f.Before.Saved, f.Before.Mode);
            } else if (::unlink(f.Host.c_str()) != 0 && errno != ENOENT) {
                throw fileError("remove", f.Host, errno);
            }
        } catch (const std::exception& e) {
            result.Failures.push_back(f.Path + ": " + e.what());
        }
    }
    if (!result.Failures.empty()) {
        return result; // the record stays: a second undo finishes the work
    }
    std::error_code ec;
    for (const fs::path& f : record.FoldersCreated) {
        fs::remove(f, ec); // only when empty
    }
    SetupRecord done = record;
    done.Undone = true;
    done.UndoneTime = nowUtc();
    writeManifest(folder, done);
    fs::remove_all(folder / "former", ec);
    result.Applied = true;
    return result;
}

} // namespace kvt
