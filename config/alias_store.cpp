#include "config/alias_store.h"

#include "platform/codepage.h"
#include "platform/errors.h"

namespace kvt {

namespace {

const std::string kAliasesKey = std::string("\\") + kAliasesKeyPath;
const std::string kConfigurationKey = "Software\\Vorn\\TrevantLinks\\Configuration";
const std::string kVendorKey = "\\Software\\Vorn\\TrevantLinks";
const std::string kEngineKey = "Software\\Vorn\\TrevantLinks\\KVTPI";

std::string aliasKey(const std::string& name) {
    return kAliasesKey + "\\" + name;
}

// The flags in the order they are written.
struct Flag {
    const char* name;
    bool AliasSettings::*field;
};
constexpr Flag kFlagsInWriteOrder[] = {
    {"Read Only", &AliasSettings::ReadOnly},
    {"Exclusive", &AliasSettings::Exclusive},
    {"Lock Edits", &AliasSettings::LockEdits},
    {"Separate Workspace", &AliasSettings::SeparateWorkspace},
    {"Use Defaults", &AliasSettings::UseDefaults},
    {"Use Constraints", &AliasSettings::UseConstraints},
    {"Use AllowZeroLength", &AliasSettings::UseAllowZeroLength},
    {"Rename Primary", &AliasSettings::RenamePrimary},
    {"Show GUIDs", &AliasSettings::ShowGUIDs},
    {"Disable Refresh", &AliasSettings::DisableRefresh},
    {"Disable SeeChanges", &AliasSettings::DisableSeeChanges},
    {"ReportIndexesCaseSensitive", &AliasSettings::ReportIndexesCaseSensitive},
};

struct Text {
    const char* name;
    std::string AliasSettings::*field;
};
constexpr Text kTextsInWriteOrder[] = {
    {"Path", &AliasSettings::Path},
    {"SystemDb", &AliasSettings::SystemDb},
    {"User Name", &AliasSettings::UserName},
    {"Connect", &AliasSettings::Connect},
    {"Prefetch Threshold", &AliasSettings::PrefetchThreshold},
    {"Prefetch Reset Every", &AliasSettings::PrefetchResetEvery},
};

// The eighteen values in the order they are read.
enum class Kind { FlagValue, TextValue };
struct Item {
    const char* name;
    Kind kind;
};
constexpr Item kReadOrder[] = {
    {"Path", Kind::TextValue},
    {"Exclusive", Kind::FlagValue},
    {"Read Only", Kind::FlagValue},
    {"Lock Edits", Kind::FlagValue},
    {"Separate Workspace", Kind::FlagValue},
    {"Use Defaults", Kind::FlagValue},
    {"Use Constraints", Kind::FlagValue},
    {"Use AllowZeroLength", Kind::FlagValue},
    {"Rename Primary", Kind::FlagValue},
    {"Show GUIDs", Kind::FlagValue},
    {"Disable Refresh", Kind::FlagValue},
    {"Disable SeeChanges", Kind::FlagValue},
    {"ReportIndexesCaseSensitive", Kind::FlagValue},
    {"SystemDb", Kind::TextValue},
    {"User Name", Kind::TextValue},
    {"Connect", Kind::TextValue},
    {"Prefetch Threshold", Kind::TextValue},
    {"Prefetch Reset Every", Kind::TextValue},
};

bool isTrue(const std::string& text) {
    if (text.size() != 4) {
        return false;
    }
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return upper == "TRUE";
}

template <typename T, size_t N> const T* byName(const T (&table)[N], const char* name) {
    for (const auto& entry : table) {
        if (std::string_view(entry.name) == name) {
            return &entry;
        }
    }
    return nullptr;
}

void checkName(const std::string& name) {
    if (auto why = InvalidAliasName(name)) {
        throw EInvalidAliasName(*why);
    }
}

} // namespace

std::optional<std::string> InvalidAliasName(const std::string& name) {
    if (name.empty()) {
        return std::string("An alias needs a name.");
    }
    if (name.size() > kMaxAliasNameLength) {
        // The whole name would not fit a message box.
        return "The alias name \"" + name.substr(0, 40) + "...\" is " +
               std::to_string(name.size()) + " characters long. The registry keeps names of at " +
               "most " + std::to_string(kMaxAliasNameLength) +
               " characters; Wine drops a longer one, and the alias with it. Choose a shorter "
               "name.";
    }
    if (name.find('\\') != std::string::npos) {
        return "The alias name \"" + name +
               "\" holds a backslash (\\), which the registry takes as a separator between "
               "keys. Choose a name without one.";
    }
    return std::nullopt;
}

AliasReadBatch::AliasReadBatch(HKEY root) {
    TRegistry registry;
    registry.SetRootKey(root);
    registry.ReadAhead(kVendorKey);
    if (root != HKEY_LOCAL_MACHINE) {
        registry.SetRootKey(HKEY_LOCAL_MACHINE); // where the engine's own key is
        registry.ReadAhead(kVendorKey);
    }
}

AliasStore::AliasStore() = default;
AliasStore::~AliasStore() = default;

void AliasStore::UseRoot(HKEY root) {
    if (!FRegistry) {
        FRegistry = std::make_unique<TRegistry>();
    }
    FRegistry->SetRootKey(root);
}

std::vector<AliasEntry> AliasStore::ListAliases(HKEY root) {
    std::vector<AliasEntry> entries;
    ForEachAlias(
        root, [&](AliasEntry& entry) { entries.push_back(std::move(entry)); },
        [&](size_t count) { entries.reserve(count); });
    return entries;
}

void AliasStore::ForEachAlias(HKEY root, const std::function<void(AliasEntry&)>& visit,
                              const std::function<void(size_t)>& expect) {
    UseRoot(root);
    RegistryOperation operation;
    // Created only when missing: through a running Wine server, opening it to create would
    // cost a write even when it exists.
    FListed = FRegistry->OpenKey(kAliasesKey, false) || FRegistry->OpenKey(kAliasesKey, true);
    if (FListed) {
        // One pass over the alias keys' lines: no alias key is built to list it.
        if (expect) {
            expect(FRegistry->SubkeyCount());
        }
        AliasEntry entry;
        FRegistry->ForEachSubkeyString("Path", [&](TRegistry::SubkeyString& subkey) {
            entry.Error = InvalidAliasName(subkey.Name);
            entry.Path.clear();
            if (!entry.Error) {
                // One unreadable alias does not hide the others.
                entry.Path = std::move(subkey.Value);
                entry.Error = std::move(subkey.Error);
            }
            entry.Name = std::move(subkey.Name);
            visit(entry);
        });
    }
    FRegistry->CloseKey();
    operation.commit(); // saves the aliases key when it was created
}

std::optional<AliasSettings> AliasStore::ReadAlias(const std::string& name,
                                                   std::vector<std::string>* errors) {
    checkName(name);
    if (!FRegistry) {
        return std::nullopt;
    }
    RegistryOperation operation;
    if (!FRegistry->OpenKey(aliasKey(name), false)) {
        return std::nullopt;
    }
    AliasSettings s;
    for (const auto& item : kReadOrder) {
        std::string text;
        try {
            text = FRegistry->ReadString(item.name);
        } catch (const ERegistryException& e) {
            if (!errors) {
                throw;
            }
            errors->push_back(e.what());
        }
        if (item.kind == Kind::FlagValue) {
            s.*(byName(kFlagsInWriteOrder, item.name)->field) = isTrue(text);
        } else {
            s.*(byName(kTextsInWriteOrder, item.name)->field) = text;
        }
    }
    return s;
}

bool AliasStore::AliasExists(const std::string& name) {
    checkName(name);
    return FRegistry && FRegistry->KeyExists(aliasKey(name));
}

bool AliasStore::WriteAlias(const std::string& name, const AliasSettings& settings) {
    return writeValues(name, settings, nullptr);
}

bool AliasStore::WriteAliasChanges(const std::string& name, const AliasSettings& shown,
                                   const AliasSettings& settings) {
    return writeValues(name, settings, &shown);
}

bool AliasStore::writeValues(const std::string& name, const AliasSettings& settings,
                             const AliasSettings* shown) {
    checkName(name);
    if (!FRegistry) {
        return false;
    }
    // All values reach the disk in one save, or none do.
    RegistryOperation operation;
    if (shown && !FRegistry->KeyExists(aliasKey(name))) {
        shown = nullptr; // a new key has nothing to keep
    }
    if (!FRegistry->OpenKey(aliasKey(name), true)) {
        return false;
    }
    for (const auto& flag : kFlagsInWriteOrder) {
        if (shown && shown->*flag.field == settings.*flag.field) {
            continue;
        }
        if (settings.*flag.field) {
            FRegistry->WriteString(flag.name, "True");
        } else {
            FRegistry->DeleteValue(flag.name);
        }
    }
    for (const auto& text : kTextsInWriteOrder) {
        const std::string& value = settings.*text.field;
        if (shown && shown->*text.field == value) {
            continue;
        }
        if (!value.empty()) {
            FRegistry->WriteString(text.name, value);
        } else {
            FRegistry->DeleteValue(text.name);
        }
    }
    operation.commit();
    return true;
}

void AliasStore::DeleteAlias(const std::string& name) {
    checkName(name);
    if (!FRegistry) {
        return;
    }
    const std::string failed = "The alias " + name + " could not be deleted. ";
    std::string reason;
    try {
        if (FRegistry->DeleteKey(aliasKey(name)) || !FRegistry->KeyExists(aliasKey(name))) {
            return; // deleted, or gone already
        }
        reason = TRegistry::WriteBlocker(FRegistry->RootKey())
                     .value_or("Its registry key could not be removed.");
    } catch (const PlatformError& e) {
        reason = e.what();
    }
    throw ERegistryException(failed + reason);
}

bool AliasStore::RenameAlias(const std::string& oldName, const std::string& newName) {
    checkName(oldName);
    checkName(newName);
    if (!FRegistry || oldName == newName) {
        return false;
    }
    RegistryOperation operation;
    if (!FRegistry->OpenKey(aliasKey(oldName), false)) {
        return false;
    }
    if (cp1252EqualsNoCase(oldName, newName)) {
        // The registry takes both spellings for one key: move it aside, then to its new name.
        std::string aside;
        for (int n = 1; aside.empty() || FRegistry->KeyExists(aliasKey(aside)); ++n) {
            aside = "~renaming " + std::to_string(n);
        }
        FRegistry->MoveKey(aliasKey(oldName), aliasKey(aside), true);
        FRegistry->MoveKey(aliasKey(aside), aliasKey(newName), true);
    } else {
        if (FRegistry->KeyExists(aliasKey(newName))) {
            return false;
        }
        FRegistry->MoveKey(aliasKey(oldName), aliasKey(newName), true);
    }
    operation.commit();
    return true;
}

TRegistry::AccessReport AliasStore::Access(HKEY root) {
    return TRegistry::Access(root);
}

WindowPlacement AliasStore::LoadWindowPlacement() {
    const TRegistry::AccessReport access = TRegistry::Access(HKEY_CURRENT_USER);
    if (access.access == RegistryAccess::Live) {
        return {};
    }
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    RegistryOperation operation; // one read of the key, also when it comes from Wine
    WindowPlacement placement;
    if (!registry.OpenKey(kConfigurationKey, false)) {
        return placement;
    }
    auto read = [&](const char* name, std::optional<int32_t>& out) {
        if (registry.ValueExists(name)) {
            out = registry.ReadInteger(name);
        }
    };
    read("LastLeft", placement.Left);
    read("LastTop", placement.Top);
    read("LastWidth", placement.Width);
    read("LastHeight", placement.Height);
    return placement;
}

bool AliasStore::SaveWindowPlacement(int32_t left, int32_t top, int32_t width, int32_t height) {
    // Through a running Wine server a save takes seconds: a closing window never waits for
    // its placement.
    const TRegistry::AccessReport access = TRegistry::Access(HKEY_CURRENT_USER);
    if (access.blocker || access.access == RegistryAccess::Live) {
        return false;
    }
    try {
        TRegistry registry;
        registry.SetRootKey(HKEY_CURRENT_USER);
        RegistryOperation operation;
        if (!registry.OpenKey(kConfigurationKey, true)) {
            return false;
        }
        registry.WriteInteger("LastLeft", left);
        registry.WriteInteger("LastTop", top);
        registry.WriteInteger("LastWidth", width);
        registry.WriteInteger("LastHeight", height);
        operation.commit();
    } catch (const PlatformError&) {
        return false; // nothing was saved
    }
    return true;
}

std::optional<std::string> AliasStore::ReadEngineFolder() {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    RegistryOperation operation;
    if (!registry.OpenKey(kEngineKey, false)) {
        return std::nullopt;
    }
    return registry.ReadString("DLLPath");
}

std::string AliasStore::EngineLibrary(const std::string& folder, const std::string& build) {
    return folder + "\\KVT32" + build + ".dll";
}

} // namespace kvt
