#include "config/alias_store.h"

namespace kvt {

namespace {

const std::string kAliasesKey = "\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";
const std::string kConfigurationKey = "Software\\Vorn\\TrevantLinks\\Configuration";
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

} // namespace

std::optional<std::string> InvalidAliasName(const std::string& name) {
    if (name.empty()) {
        return std::string("An alias needs a name.");
    }
    if (name.find('\\') != std::string::npos) {
        return "The alias name \"" + name +
               "\" holds a backslash (\\), which the registry takes as a separator between "
               "keys. Choose a name without one.";
    }
    return std::nullopt;
}

AliasStore::AliasStore() = default;
AliasStore::~AliasStore() = default;

std::vector<AliasEntry> AliasStore::ListAliases(HKEY root) {
    if (!FRegistry) {
        FRegistry = std::make_unique<TRegistry>();
    }
    FRegistry->SetRootKey(root);
    std::vector<AliasEntry> entries;
    RegistryOperation operation;
    if (FRegistry->OpenKey(kAliasesKey, true)) {
        std::vector<std::string> names;
        FRegistry->GetKeyNames(names);
        entries.reserve(names.size());
        for (auto& name : names) {
            std::string path;
            if (FRegistry->OpenKey(name, false)) {
                // A value of the wrong type ends the listing with its error; the aliases
                // key is open again either way.
                struct Reopen {
                    TRegistry& registry;
                    ~Reopen() {
                        registry.CloseKey();
                        registry.OpenKey(kAliasesKey, false);
                    }
                } reopen{*FRegistry};
                path = FRegistry->ReadString("Path");
            }
            entries.push_back({std::move(name), std::move(path)});
        }
    }
    FRegistry->CloseKey();
    operation.commit(); // saves the aliases key when it was created
    return entries;
}

std::optional<AliasSettings> AliasStore::ReadAlias(const std::string& name) {
    if (!FRegistry || InvalidAliasName(name)) {
        return std::nullopt;
    }
    RegistryOperation operation;
    if (!FRegistry->OpenKey(aliasKey(name), false)) {
        return std::nullopt;
    }
    AliasSettings s;
    for (const auto& item : kReadOrder) {
        const std::string text = FRegistry->ReadString(item.name);
        if (item.kind == Kind::FlagValue) {
            s.*(byName(kFlagsInWriteOrder, item.name)->field) = isTrue(text);
        } else {
            s.*(byName(kTextsInWriteOrder, item.name)->field) = text;
        }
    }
    return s;
}

bool AliasStore::WriteAlias(const std::string& name, const AliasSettings& settings) {
    if (!FRegistry || InvalidAliasName(name)) {
        return false;
    }
    // All eighteen values reach the disk in one save, or none do.
    RegistryOperation operation;
    if (!FRegistry->OpenKey(aliasKey(name), true)) {
        return false;
    }
    for (const auto& flag : kFlagsInWriteOrder) {
        if (settings.*flag.field) {
            FRegistry->WriteString(flag.name, "True");
        } else {
            FRegistry->DeleteValue(flag.name);
        }
    }
    for (const auto& text : kTextsInWriteOrder) {
        const std::string& value = settings.*text.field;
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
    if (!FRegistry || InvalidAliasName(name)) {
        return;
    }
    FRegistry->DeleteKey(aliasKey(name));
}

void AliasStore::RenameAlias(const std::string& oldName, const std::string& newName) {
    if (!FRegistry || InvalidAliasName(oldName) || InvalidAliasName(newName)) {
        return;
    }
    RegistryOperation operation;
    if (!FRegistry->OpenKey(aliasKey(oldName), false)) {
        return;
    }
    FRegistry->MoveKey(aliasKey(oldName), aliasKey(newName), true);
    operation.commit();
}

WindowPlacement AliasStore::LoadWindowPlacement() {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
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

void AliasStore::SaveWindowPlacement(int32_t left, int32_t top, int32_t width, int32_t height) {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    RegistryOperation operation;
    if (!registry.OpenKey(kConfigurationKey, true)) {
        return;
    }
    registry.WriteInteger("LastLeft", left);
    registry.WriteInteger("LastTop", top);
    registry.WriteInteger("LastWidth", width);
    registry.WriteInteger("LastHeight", height);
    operation.commit();
}

std::optional<std::string> AliasStore::ReadEngineFolder() {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(kEngineKey, false)) {
        return std::nullopt;
    }
    return registry.ReadString("DLLPath");
}

std::string AliasStore::EngineLibrary(const std::string& folder, const std::string& build) {
    return folder + "\\KVT32" + build + ".dll";
}

} // namespace kvt
