#include "config/alias_store.h"

#include "platform/codepage.h"
#include "platform/errors.h"

namespace kvt {

namespace {

std::string fromRoot(std::string_view path) {
    return "\\" + std::string(path);
}

// A name that reaches an existing key: read, renamed and deleted whatever other tool wrote it.
void checkAddress(const std::string& name) {
    if (auto why = UnaddressableAliasName(name)) {
        throw EInvalidAliasName(*why);
    }
}

// A name that is given to an alias or written into.
void checkName(const std::string& name) {
    if (auto why = InvalidAliasName(name)) {
        throw EInvalidAliasName(*why);
    }
}

} // namespace

std::string AliasesKeyText(HKEY root) {
    return std::string(root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE\\"
                                                  : "HKEY_CURRENT_USER\\") +
           std::string(kAliasesKeyPath);
}

AliasReadBatch::AliasReadBatch(HKEY root) {
    TRegistry registry;
    registry.SetRootKey(root);
    registry.ReadAhead(fromRoot(kVendorKeyPath));
    if (root != HKEY_LOCAL_MACHINE) {
        registry.SetRootKey(HKEY_LOCAL_MACHINE); // where the engine's own key is
        registry.ReadAhead(fromRoot(kVendorKeyPath));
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

ListedAliases AliasStore::ListAliases(HKEY root) {
    ListedAliases list;
    ForEachAlias(
        root, [&](const AliasEntry& entry) { list.Add(entry); },
        [&](size_t count) { list.Expect(count); });
    return list;
}

void AliasStore::ForEachAlias(HKEY root, const std::function<void(AliasEntry&)>& visit,
                              const std::function<void(size_t)>& expect) {
    UseRoot(root);
    RegistryOperation operation;
    // Created only when missing: through a running Wine server, opening it to create would
    // cost a write even when it exists.
    const std::string aliasesKey = fromRoot(kAliasesKeyPath);
    FListed = FRegistry->OpenKey(aliasesKey, false) || FRegistry->OpenKey(aliasesKey, true);
    if (FListed) {
        // One pass over the alias keys' lines: no alias key is built to list it.
        if (expect) {
            expect(FRegistry->SubkeyCountAtMost());
        }
        AliasEntry entry;
        FRegistry->ForEachSubkeyString("Path", [&](TRegistry::SubkeyString& subkey) {
            // One unreadable alias, or one of a name that breaks the rule, does not hide the
            // others.
            entry.NameProblem = InvalidAliasName(subkey.Name);
            // Swapped, not moved: the strings' room is used again for the next alias.
            entry.Path.swap(subkey.Value);
            entry.Error = std::move(subkey.Error);
            entry.Name.swap(subkey.Name);
            visit(entry);
        });
    }
    FRegistry->CloseKey();
    operation.commit(); // saves the aliases key when it was created
}

std::optional<AliasSettings> AliasStore::ReadAlias(const std::string& name,
                                                   std::vector<std::string>* errors) {
    checkAddress(name);
    if (!FRegistry) {
        return std::nullopt;
    }
    RegistryOperation operation;
    if (!openExisting(name)) {
        return std::nullopt;
    }
    AliasSettings s;
    for (const AliasValue& value : kAliasValues) {
        std::string text;
        try {
            text = FRegistry->ReadString(value.Name);
        } catch (const ERegistryException& e) {
            if (!errors) {
                throw;
            }
            errors->push_back(e.what());
        }
        SetAliasValueFromRegistry(value, s, text);
    }
    return s;
}

bool AliasStore::openExisting(const std::string& name) {
    const std::string key = AliasKeyPath(name);
    if (FRegistry->OpenKey(key, false)) {
        return true;
    }
    if (!FRegistry->KeyExists(key)) {
        return false;
    }
    // Keys open for reading and writing: a registry this user may only read opens none. Not
    // an alias without settings, nor a missing one.
    throw ERegistryException("The alias " + EscapedAliasName(name) + " could not be opened. " +
                             TRegistry::WriteBlocker(FRegistry->RootKey())
                                 .value_or("Its registry key could not be opened."));
}

bool AliasStore::AliasExists(const std::string& name) {
    checkAddress(name);
    return FRegistry && FRegistry->KeyExists(AliasKeyPath(name));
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
    if (shown && !FRegistry->KeyExists(AliasKeyPath(name))) {
        shown = nullptr; // a new key has nothing to keep
    }
    // Only what is written is checked: a value another program stored stays as it is.
    std::vector<std::pair<const AliasValue*, std::string>> writes;
    for (const AliasValue* value : AliasValuesInWriteOrder()) {
        std::string text = AliasValueText(*value, settings);
        if (shown && AliasValueText(*value, *shown) == text) {
            continue;
        }
        if (auto why =
                InvalidAliasValue(*value, value->Kind == AliasValueKind::Flag ? "1" : text)) {
            throw EInvalidAliasValue(*why);
        }
        writes.emplace_back(value, std::move(text));
    }
    if (!FRegistry->OpenKey(AliasKeyPath(name), true)) {
        return false;
    }
    for (const auto& [value, text] : writes) {
        if (!text.empty()) {
            FRegistry->WriteString(value->Name, text);
        } else {
            FRegistry->DeleteValue(value->Name);
        }
    }
    operation.commit();
    return true;
}

void AliasStore::DeleteAlias(const std::string& name) {
    checkAddress(name);
    if (!FRegistry) {
        return;
    }
    const std::string failed = "The alias " + EscapedAliasName(name) + " could not be deleted. ";
    std::string reason;
    try {
        if (FRegistry->DeleteKey(AliasKeyPath(name)) || !FRegistry->KeyExists(AliasKeyPath(name))) {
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
    checkAddress(oldName);
    checkName(newName);
    if (!FRegistry || oldName == newName) {
        return false;
    }
    RegistryOperation operation;
    if (!openExisting(oldName)) {
        return false;
    }
    if (cp1252EqualsNoCase(oldName, newName)) {
        // The registry takes both spellings for one key: move it aside, then to its new name.
        std::string aside;
        for (int n = 1; aside.empty() || FRegistry->KeyExists(AliasKeyPath(aside)); ++n) {
            aside = "~renaming " + std::to_string(n);
        }
        FRegistry->MoveKey(AliasKeyPath(oldName), AliasKeyPath(aside), true);
        FRegistry->MoveKey(AliasKeyPath(aside), AliasKeyPath(newName), true);
    } else {
        if (FRegistry->KeyExists(AliasKeyPath(newName))) {
            return false;
        }
        FRegistry->MoveKey(AliasKeyPath(oldName), AliasKeyPath(newName), true);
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
    if (!registry.OpenKey(std::string(kConfigurationKeyPath), false)) {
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
        if (!registry.OpenKey(std::string(kConfigurationKeyPath), true)) {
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
    if (!registry.OpenKey(std::string(kEngineKeyPath), false)) {
        return std::nullopt;
    }
    return registry.ReadString("DLLPath");
}

std::string AliasStore::EngineLibrary(const std::string& folder, const std::string& build) {
    return folder + "\\" + EngineLibraryName(build);
}

} // namespace kvt
