#include "platform/registry/registry.h"

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/registry/wine_wait.h"

#include <algorithm>

namespace kvt {

std::vector<std::string> SplitKeyPath(const std::string& key) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= key.size()) {
        size_t end = key.find('\\', pos);
        if (end == std::string::npos) {
            end = key.size();
        }
        if (end > pos) {
            parts.push_back(key.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return parts;
}

namespace {

bool sameName(std::u16string_view a, std::u16string_view b) {
    return regtext::compareLowered(a, b) == 0;
}

// "\REGISTRY\Machine\Software\Classes" -> {Software, Classes}
Hive::Path linkPath(const std::u16string& target, RegistryRoot root) {
    Hive::Path parts;
    size_t pos = 0;
    while (pos <= target.size()) {
        size_t end = target.find(u'\\', pos);
        if (end == std::u16string::npos) {
            end = target.size();
        }
        if (end > pos) {
            parts.push_back(target.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    const size_t skip = root == RegistryRoot::LocalMachine ? 2 : 3; // REGISTRY\Machine | \User\SID
    if (parts.size() < skip || !sameName(parts[0], u"REGISTRY")) {
        return {};
    }
    return Hive::Path(parts.begin() + static_cast<std::ptrdiff_t>(skip), parts.end());
}

// The text up to its first NUL, in the code page.
// Into `out`, whose room is used again: a listing reads thousands one after another.
void stringFrom(const regtext::Value& v, std::string& out) {
    const auto& d = v.data;
    // ASCII alone (the usual case) is one byte per unit, copied in the same pass as the check.
    out.resize(d.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t low = d[2 * i];
        if (d[2 * i + 1] != 0 || low >= 0x80) {
            std::u16string units = regtext::dataUnits(d);
            units.resize(std::min(units.size(), units.find(u'\0')));
            out = utf16ToCp1252(units);
            return;
        }
        if (low == 0) {
            out.resize(i);
            return;
        }
        out[i] = static_cast<char>(low);
    }
}

std::string stringFrom(const regtext::Value& v) {
    std::string out;
    stringFrom(v, out);
    return out;
}

// Whether the code page spells `name` as the registry does: OpenKey then finds the key by
// its listed name.
bool sameSpelling(const std::string& listed, std::u16string_view name) {
    if (listed.size() != name.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] >= 0x80 || static_cast<unsigned char>(listed[i]) != name[i]) {
            return cp1252ToUtf16(listed) == name;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> KeyNameTooLong(const std::vector<std::string>& components) {
    for (const auto& part : components) {
        if (part.size() > kMaxKeyNameLength) {
            return "the key name \"" + part.substr(0, 40) + "...\" has " +
                   std::to_string(part.size()) + " characters; a registry key name has at most " +
                   std::to_string(kMaxKeyNameLength) + ", and Wine drops longer ones";
        }
    }
    return std::nullopt;
}

TRegistry::TRegistry() = default;

TRegistry::~TRegistry() {
    CloseKey();
}

void TRegistry::SetRootKey(HKEY root) {
    if (root != FRootKey) {
        CloseKey();
        FRootKey = root;
    }
}

RegistryRoot TRegistry::root() const {
    return FRootKey == HKEY_LOCAL_MACHINE ? RegistryRoot::LocalMachine : RegistryRoot::CurrentUser;
}

HiveFile& TRegistry::file() const {
    return RegistryFiles::current().file(root());
}

TRegistry::Path TRegistry::resolve(const std::string& key) const {
    Path path;
    if ((key.empty() || key[0] != '\\') && FOpen) {
        path = FCurrent;
    }
    for (auto& part : SplitKeyPath(key)) {
        path.push_back(std::move(part));
    }
    return path;
}

// Where a 32-bit program's key lies in the file: HKLM\Software\X is Software\Wow6432Node\X
// on a 64-bit prefix (Software\Classes\X is Software\Classes\Wow6432Node\X), and link keys
// that share a key between the two views lead to their target.
Hive::Path TRegistry::physical(const Hive& hive, const Path& logical, bool* viaLink) const {
    Hive::Path path;
    for (const auto& part : logical) {
        path.push_back(cp1252ToUtf16(part));
    }
    RegistryFiles& files = RegistryFiles::current();
    if (root() == RegistryRoot::LocalMachine && files.is64Bit() && !path.empty() &&
        sameName(path[0], u"Software")) {
        size_t at = 1;
        if (path.size() > 1 && sameName(path[1], u"Classes")) {
            at = 2;
        }
        if (path.size() <= at || !sameName(path[at], u"Wow6432Node")) {
            path.insert(path.begin() + static_cast<std::ptrdiff_t>(at), u"Wow6432Node");
        }
    }
    for (int hops = 0; hops < 8; ++hops) {
        Hive::Key* key = hive.root();
        bool redirected = false;
        for (size_t i = 0; i < path.size() && key; ++i) {
            key = hive.child(key, path[i]);
            if (key && hive.isLink(key)) {
                Hive::Path target = linkPath(hive.linkTarget(key), root());
                if (target.empty()) {
                    break;
                }
                target.insert(target.end(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              path.end());
                path = std::move(target);
                redirected = true;
                if (viaLink) {
                    *viaLink = true;
                }
                break;
            }
        }
        if (!redirected) {
            break;
        }
    }
    return path;
}

bool TRegistry::cacheValid(const Hive& hive) const {
    return FOpen && FCacheSerial == hive.serial() && FCacheGeneration == hive.generation();
}

void TRegistry::remember(const Hive& hive, Location location) {
    FLocation = std::move(location);
    FCacheSerial = hive.serial();
    FCacheGeneration = hive.generation();
}

TRegistry::Location TRegistry::locate(const Hive& hive, const std::string& keyText) const {
    const bool relative = keyText.empty() || keyText[0] != '\\';
    if (relative && cacheValid(hive)) {
        // Below the open key: walk on from it, unless a link leads elsewhere.
        Location at = FLocation;
        for (const auto& part : SplitKeyPath(keyText)) {
            at.path.push_back(cp1252ToUtf16(part));
            if (at.key) {
                at.key = hive.child(at.key, at.path.back());
                if (at.key && hive.isLink(at.key)) {
                    Location linked;
                    linked.path = physical(hive, resolve(keyText), &linked.viaLink);
                    linked.key = hive.find(linked.path);
                    return linked;
                }
            }
        }
        return at;
    }
    Location where;
    where.path = physical(hive, resolve(keyText), &where.viaLink);
    where.key = hive.find(where.path);
    return where;
}

const Hive::Path& TRegistry::currentPhysical(const Hive& hive) {
    if (!cacheValid(hive)) {
        Hive::Path path = physical(hive, FCurrent);
        Hive::Key* key = hive.find(path);
        remember(hive, {std::move(path), key});
    }
    return FLocation.path;
}

// Every call runs inside an operation (its own, or the caller's): it decides once whether
// the registry is the file or a running Wine server, and saves the call's change at its end.
bool TRegistry::change(RegistryChange c) {
    HiveFile& f = file();
    if (auto reason = f.unwritableReason()) {
        throw ERegistryException(*reason);
    }
    return f.apply(std::move(c));
}

TRegistry::Snapshot TRegistry::viewOf(const Path& logical) {
    HiveFile& f = file();
    if (f.access() == RegistryAccess::Live) {
        // Only what the call needs is read from the server (once per operation).
        f.prepare(physical(*f.hive(), logical));
    }
    return f.hive();
}

void TRegistry::ReadAhead(const std::string& key) {
    if (!KeyNameTooLong(resolve(key))) {
        viewOf(resolve(key));
    }
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    if (KeyNameTooLong(resolve(key))) {
        return false; // no such key can exist, and none may be made
    }
    RegistryOperation operation;
    HiveFile& f = file();
    // Keys are opened for reading and writing, so a registry the user may only read fails.
    if (f.unwritableReason()) {
        return false;
    }
    // Opening to create needs nothing from a live server: a key that exists already is
    // simply opened when the changes reach it.
    const Snapshot hive =
        canCreate && f.access() == RegistryAccess::Live ? f.hive() : viewOf(resolve(key));
    const bool fromRoot = !key.empty() && key[0] == '\\';
    if (fromRoot && FLastRootSerial == hive->serial() &&
        FLastRootGeneration == hive->generation() && FLastRootText == key) {
        FCurrent = FLastRootLogical;
        FOpen = true;
        remember(*hive, FLastRootLocation);
        return true;
    }
    Location where = locate(*hive, key);
    Snapshot at = hive;
    if (!where.key) {
        // Creating needs a save: fail now, not at the end of the operation, when none is
        // possible (a running Wine server).
        if (!canCreate || RegistryFiles::current().writeBlocker(root())) {
            return false;
        }
        try {
            change({RegistryChange::CreateKey, where.path, {}, true, {}});
            operation.commit();
        } catch (const PlatformError&) {
            return false;
        }
        at = f.hive(); // the save may have read the file again
        where.key = at->find(where.path);
    } else {
        operation.commit();
    }
    FCurrent = resolve(key);
    FOpen = true;
    if (fromRoot) {
        FLastRootText = key;
        FLastRootLogical = FCurrent;
        FLastRootLocation = where;
        FLastRootSerial = at->serial();
        FLastRootGeneration = at->generation();
    }
    remember(*at, std::move(where));
    return true;
}

void TRegistry::CloseKey() {
    FOpen = false;
    FCurrent.clear();
}

std::string TRegistry::CurrentPath() const {
    std::string out;
    for (const auto& part : FCurrent) {
        out += (out.empty() ? "" : "\\") + part;
    }
    return out;
}

Hive::Key* TRegistry::currentKey(const Hive& hive) {
    if (!FOpen) {
        return nullptr;
    }
    currentPhysical(hive);
    return FLocation.key;
}

void TRegistry::GetKeyNames(std::vector<std::string>& strings) {
    strings.clear();
    RegistryOperation operation;
    const Snapshot hive = viewOf(FCurrent);
    if (Hive::Key* key = currentKey(*hive)) {
        for (const auto& name : hive->subkeyNames(key)) {
            strings.push_back(utf16ToCp1252(name));
        }
    }
}

size_t TRegistry::SubkeyCount() {
    RegistryOperation operation;
    const Snapshot hive = viewOf(FCurrent);
    const Hive::Key* key = currentKey(*hive);
    return key ? hive->subkeyCount(key) : 0;
}

size_t TRegistry::SubkeyCountAtMost() {
    RegistryOperation operation;
    const Snapshot hive = viewOf(FCurrent);
    const Hive::Key* key = currentKey(*hive);
    return key ? hive->subkeyCountAtMost(key) : 0;
}

void TRegistry::ForEachSubkeyString(const std::string& name, const SubkeyStringVisitor& visit) {
    RegistryOperation operation; // one fetch of the open key's tree when Wine runs
    const Snapshot hive = viewOf(FCurrent);
    Hive::Key* key = currentKey(*hive);
    if (!key) {
        return;
    }
    // OpenKey fails where the registry cannot be written: every value then reads empty.
    const bool openable = !file().unwritableReason();
    // Below Software and Software\Classes of the machine root, the 32-bit view may lead a
    // subkey's path elsewhere than below the open key's.
    const bool belowView = FCurrent.size() >= 3 || root() != RegistryRoot::LocalMachine ||
                           !RegistryFiles::current().is64Bit();
    // A live read of another key (a link's target) changes the tree being walked: through a
    // server, such subkeys are read after the pass, and all are visited then.
    const bool live = file().access() == RegistryAccess::Live;
    std::vector<SubkeyString> held;
    std::vector<size_t> indirect;
    const Path current = FCurrent;
    // Read as OpenKey and ReadString read it.
    auto readIndirect = [&](SubkeyString& entry) {
        if (OpenKey(entry.Name, false)) {
            try {
                entry.Value = ReadString(name);
            } catch (const PlatformError& e) {
                entry.Error = e.what();
            }
        }
        FCurrent = current;
        FOpen = true;
        FCacheSerial = 0; // found again on the next call
    };
    const std::u16string valueName = cp1252ToUtf16(name);
    SubkeyString entry;
    hive->forEachSubkeyValue(
        key, valueName, [&](std::u16string_view subkey, const regtext::Value* v, bool link) {
            entry.Name = utf16ToCp1252(subkey);
            entry.Value.clear();
            entry.Error.reset();
            if (!openable || entry.Name.size() > kMaxKeyNameLength) {
                // OpenKey refuses it
            } else if (link || !belowView || !sameSpelling(entry.Name, subkey)) {
                // OpenKey reaches it another way than as a child of the open key: through a
                // link, or by what its name becomes in the code page.
                if (live) {
                    indirect.push_back(held.size());
                } else {
                    readIndirect(entry);
                }
            } else if (v && !v->data.empty()) {
                if (v->type != regtext::REG_SZ && v->type != regtext::REG_EXPAND_SZ) {
                    entry.Error = "Invalid data type for '" + name + "'";
                } else {
                    stringFrom(*v, entry.Value);
                }
            }
            if (live) {
                held.push_back(std::move(entry));
            } else {
                visit(entry);
            }
        });
    for (const size_t i : indirect) {
        readIndirect(held[i]);
    }
    for (SubkeyString& subkey : held) {
        visit(subkey);
    }
}

bool TRegistry::KeyExists(const std::string& key) {
    RegistryOperation operation;
    const Snapshot hive = viewOf(resolve(key));
    return locate(*hive, key).key != nullptr;
}

bool TRegistry::ValueExists(const std::string& name) {
    RegistryOperation operation;
    const Snapshot hive = viewOf(FCurrent);
    Hive::Key* key = currentKey(*hive);
    return key && hive->value(key, cp1252ToUtf16(name));
}

std::string TRegistry::ReadString(const std::string& name) {
    RegistryOperation operation;
    const Snapshot hive = viewOf(FCurrent);
    Hive::Key* key = currentKey(*hive);
    const regtext::Value* v = key ? hive->value(key, cp1252ToUtf16(name)) : nullptr;
    if (!v || v->data.empty()) {
        return {};
    }
    if (v->type != regtext::REG_SZ && v->type != regtext::REG_EXPAND_SZ) {
        throw ERegistryException("Invalid data type for '" + name + "'");
    }
    return stringFrom(*v);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    if (!FOpen) {
        throw ERegistryException("Failed to set data for '" + name + "'");
    }
    writeValue(name,
               {cp1252ToUtf16(name), regtext::REG_SZ, regtext::stringData(cp1252ToUtf16(value))});
}

void TRegistry::writeValue(const std::string& name, regtext::Value value) {
    try {
        RegistryOperation operation;
        change({RegistryChange::SetValue,
                currentPhysical(*file().hive()),
                {},
                true,
                std::move(value)});
        operation.commit();
    } catch (const PlatformError& e) {
        throw ERegistryException("Failed to set data for '" + name + "': " + e.what());
    }
}

int32_t TRegistry::ReadInteger(const std::string& name) {
    RegistryOperation operation;
    const Snapshot hive = viewOf(FCurrent);
    Hive::Key* key = currentKey(*hive);
    const regtext::Value* v = key ? hive->value(key, cp1252ToUtf16(name)) : nullptr;
    if (!v) {
        throw ERegistryException("Failed to get data for '" + name + "'");
    }
    if (v->type != regtext::REG_DWORD || v->data.size() != 4) {
        throw ERegistryException("Invalid data type for '" + name + "'");
    }
    const auto& d = v->data;
    return static_cast<int32_t>(static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) |
                                (static_cast<uint32_t>(d[2]) << 16) |
                                (static_cast<uint32_t>(d[3]) << 24));
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
    if (!FOpen) {
        throw ERegistryException("Failed to set data for '" + name + "'");
    }
    const auto u = static_cast<uint32_t>(value);
    writeValue(name, {cp1252ToUtf16(name),
                      regtext::REG_DWORD,
                      {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                       static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)}});
}

bool TRegistry::DeleteValue(const std::string& name) {
    RegistryOperation operation;
    // Live, a value that may not exist is deleted all the same ("name"=- of a missing value
    // does nothing), rather than asking Wine first.
    if (file().access() != RegistryAccess::Live && !ValueExists(name)) {
        return false;
    }
    regtext::Value v{cp1252ToUtf16(name), regtext::REG_NONE, {}};
    try {
        change(
            {RegistryChange::DeleteValue, currentPhysical(*file().hive()), {}, true, std::move(v)});
        operation.commit();
        return true;
    } catch (const PlatformError&) {
        return false;
    }
}

bool TRegistry::DeleteKey(const std::string& key) {
    RegistryOperation operation;
    const Location where = locate(*viewOf(resolve(key)), key);
    // A link key shares a key between the views: it is kept as it is, and nothing is deleted
    // through it.
    if (where.path.empty() || !where.key || where.viaLink) {
        return false;
    }
    try {
        const bool deleted = change({RegistryChange::DeleteTree, where.path, {}, true, {}});
        operation.commit();
        return deleted;
    } catch (const PlatformError&) {
        return false;
    }
}

void TRegistry::MoveKey(const std::string& oldName, const std::string& newName, bool deleteOld) {
    if (const auto tooLong = KeyNameTooLong(resolve(newName))) {
        throw ERegistryException("Failed to create key " + newName + ": " + *tooLong);
    }
    RegistryOperation operation;
    viewOf(resolve(newName));
    const Snapshot hive = viewOf(resolve(oldName));
    const Location source = locate(*hive, oldName);
    const Location target = locate(*hive, newName);
    if (source.path.empty() || target.path.empty() || !source.key || target.key || source.viaLink) {
        return;
    }
    const Hive::Path& from = source.path;
    const Hive::Path& to = target.path;
    try {
        change({RegistryChange::MoveTree, from, to, deleteOld, {}});
        operation.commit();
    } catch (const PlatformError& e) {
        throw ERegistryException("Failed to create key " + newName + ": " + e.what());
    }
}

std::optional<std::string> TRegistry::WriteBlocker(HKEY root) {
    return RegistryFiles::current().writeBlocker(
        root == HKEY_LOCAL_MACHINE ? RegistryRoot::LocalMachine : RegistryRoot::CurrentUser);
}

TRegistry::AccessReport TRegistry::Access(HKEY root) {
    RegistryFiles& files = RegistryFiles::current();
    AccessReport report;
    report.access = files.accessNow();
    report.blocker = WriteBlocker(root);
    if (report.access == RegistryAccess::Live && !report.blocker) {
        report.note = "Wine programs are running in the prefix " + files.prefix().string() +
                      ": changes go live through its Wine server.";
    }
    return report;
}

RegistryOperation::RegistryOperation() {
    // One begun while another waits on Wine runs from a window's turn of that wait, in the
    // middle of the other's changes.
    RefuseWhileWaitingOnWine();
    RegistryFiles::current().beginOperation();
}

RegistryOperation::~RegistryOperation() {
    if (!FDone) {
        RegistryFiles::current().endOperation(false);
    }
}

void RegistryOperation::commit() {
    FDone = true;
    RegistryFiles::current().endOperation(true);
}

} // namespace kvt
