// What an alias is, for every part of the program that handles one (the store, the window, the
// commands, .reg files): where the engine keeps aliases, the values an alias holds with the
// kind of each, what a name may hold, which texts the registry can keep, and the order in
// which aliases are shown.
#pragma once

#include "platform/text_compare.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// The engine's keys, below either root (the aliases) or the machine's root (the engine).
inline constexpr std::string_view kVendorKeyPath = "Software\\Vorn\\TrevantLinks";
inline constexpr std::string_view kConfigurationKeyPath =
    "Software\\Vorn\\TrevantLinks\\Configuration";
inline constexpr std::string_view kAliasesKeyPath =
    "Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";
inline constexpr std::string_view kEngineKeyPath = "Software\\Vorn\\TrevantLinks\\KVTPI";
// The key of one alias, from the root ("\Software\...\Aliases\NAME").
std::string AliasKeyPath(const std::string& name);

// The engine's builds, as the Version page lists them, and the library of each.
inline constexpr const char* kEngineBuilds[] = {"30", "35", "3x"};
std::string EngineLibraryName(std::string_view build); // "KVT3230.dll"

struct AliasSettings {
    std::string Path;
    bool Exclusive = false;
    bool ReadOnly = false;
    bool LockEdits = false;
    bool SeparateWorkspace = false;
    bool UseDefaults = false;
    bool UseConstraints = false;
    bool UseAllowZeroLength = false;
    bool RenamePrimary = false;
    bool ShowGUIDs = false;
    bool DisableRefresh = false;
    bool DisableSeeChanges = false;
    bool ReportIndexesCaseSensitive = false;
    std::string SystemDb;
    std::string UserName;
    std::string Connect;
    std::string PrefetchThreshold;
    std::string PrefetchResetEvery;

    bool operator==(const AliasSettings&) const = default;
};

// Every value is a registry string. A flag is set when its text is "True" (any case) and
// clear when it is missing; a number is decimal digits; an empty text or number is no value.
enum class AliasValueKind { Text, Number, Flag };

struct AliasValue {
    const char* Name; // as the registry and the commands name it
    AliasValueKind Kind;
    int WriteRank; // the engine's own tool writes the flags first, Read Only leading
    bool AliasSettings::*Flag = nullptr;        // for flags
    std::string AliasSettings::*Text = nullptr; // for texts and numbers
};

// The eighteen values in the order they are read and shown.
inline constexpr AliasValue kAliasValues[] = {
    {"Path", AliasValueKind::Text, 12, nullptr, &AliasSettings::Path},
    {"Exclusive", AliasValueKind::Flag, 1, &AliasSettings::Exclusive},
    {"Read Only", AliasValueKind::Flag, 0, &AliasSettings::ReadOnly},
    {"Lock Edits", AliasValueKind::Flag, 2, &AliasSettings::LockEdits},
    {"Separate Workspace", AliasValueKind::Flag, 3, &AliasSettings::SeparateWorkspace},
    {"Use Defaults", AliasValueKind::Flag, 4, &AliasSettings::UseDefaults},
    {"Use Constraints", AliasValueKind::Flag, 5, &AliasSettings::UseConstraints},
    {"Use AllowZeroLength", AliasValueKind::Flag, 6, &AliasSettings::UseAllowZeroLength},
    {"Rename Primary", AliasValueKind::Flag, 7, &AliasSettings::RenamePrimary},
    {"Show GUIDs", AliasValueKind::Flag, 8, &AliasSettings::ShowGUIDs},
    {"Disable Refresh", AliasValueKind::Flag, 9, &AliasSettings::DisableRefresh},
    {"Disable SeeChanges", AliasValueKind::Flag, 10, &AliasSettings::DisableSeeChanges},
    {"ReportIndexesCaseSensitive", AliasValueKind::Flag, 11,
     &AliasSettings::ReportIndexesCaseSensitive},
    {"SystemDb", AliasValueKind::Text, 13, nullptr, &AliasSettings::SystemDb},
    {"User Name", AliasValueKind::Text, 14, nullptr, &AliasSettings::UserName},
    {"Connect", AliasValueKind::Text, 15, nullptr, &AliasSettings::Connect},
    {"Prefetch Threshold", AliasValueKind::Number, 16, nullptr, &AliasSettings::PrefetchThreshold},
    {"Prefetch Reset Every", AliasValueKind::Number, 17, nullptr,
     &AliasSettings::PrefetchResetEvery},
};
inline constexpr size_t kAliasValueCount = std::size(kAliasValues);

// The values in the order the store writes them.
std::vector<const AliasValue*> AliasValuesInWriteOrder();
// The value of that name, without regard to ASCII letter case; null when there is none.
const AliasValue* AliasValueNamed(std::string_view name);
// All names, quoted and separated by commas, for messages.
std::string AliasValueNames();

// The registry text of a value as the settings hold it ("True" or nothing for a flag).
std::string AliasValueText(const AliasValue& value, const AliasSettings& settings);
// Sets the field from a registry text (a flag from "True" in any case).
void SetAliasValueFromRegistry(const AliasValue& value, AliasSettings& settings,
                               const std::string& text);
// A flag typed by a user: True/False, Yes/No, On/Off, 1/0 in any case.
std::optional<bool> ParseAliasFlag(std::string_view text);
// Why a typed text does not fit the value's kind (a number that is not one, a flag that is
// neither true nor false); nothing when it fits. The text is in code page 1252.
std::optional<std::string> InvalidAliasValue(const AliasValue& value, std::string_view text);
// Why a text stored in the registry (as an import stores it) does not fit the value's kind:
// a flag holds True or False in any case, a number holds digits; nothing when it fits.
std::optional<std::string> InvalidStoredAliasText(const AliasValue& value, std::string_view text);
// Why a value of the settings does not fit its kind, naming the first such value.
std::optional<std::string> InvalidAliasSettings(const AliasSettings& settings);

// The longest alias name: Wine drops a key with a longer name, and the alias with it.
constexpr size_t kMaxAliasNameLength = 255;

// A name that an alias may be given (created, renamed to, imported), or why not: the name
// must be one that both Wine's registry files and a .reg file carry, so it is not empty, at
// most kMaxAliasNameLength long, without a backslash (the key separator) and without control
// characters (a line break ends a .reg file's key line). The message is in code page 1252,
// the name in it escaped as EscapedAliasName gives it.
std::optional<std::string> InvalidAliasName(const std::string& name);
// Whether a name can address an existing alias key at all: a prefix may hold names that
// another tool wrote and that InvalidAliasName refuses; those are still read, renamed and
// deleted. Only an empty name (the aliases key itself), a backslash (a key below an alias)
// and a name longer than Wine keeps cannot.
std::optional<std::string> UnaddressableAliasName(const std::string& name);

// The name with each control character written as an escape (\n, \r, \t, \xHH), for text
// output and messages; every other byte is kept. Names never hold a backslash, so the escaped
// form is unambiguous.
std::string EscapedAliasName(std::string_view name);
// The reverse, for a name typed as it was shown: \n, \r, \t and \xHH become their bytes. A
// name without a backslash is returned as it is; any other backslash stays (and is refused
// by the name rule).
std::string UnescapedAliasName(std::string_view name);

// Why a text cannot be stored in the registry as this program keeps it (characters outside
// code page 1252, each named), or nothing. `what` names the text ("The Database File").
std::optional<std::string> UnstorableText(std::u16string_view text, const std::string& what);
std::optional<std::string> UnstorableUtf8Text(std::string_view text, const std::string& what);

// The order in which aliases are listed everywhere: lstrcmpA ("word sort") of their names,
// names of equal weight in the order given. Returns the indices of `items` in that order.
template <typename Items, typename NameOf>
std::vector<size_t> AliasListOrder(const Items& items, NameOf nameOf) {
    return LstrcmpOrder(static_cast<size_t>(items.size()),
                        [&](size_t i) -> std::string_view { return nameOf(items[i]); });
}
// Whether a name sorts before the one before it: a listing that never does needs no sort.
// `last` holds the previous name's key and is replaced by this one's.
bool AliasSortsBefore(std::string_view name, std::string& last);

} // namespace kvt
