/*
 * Checks and converts alias names and values, working on code page 1252 bytes, and builds the key
 * path of an alias. The value functions are driven by the kAliasValues table: a row's Kind decides
 * which of its two member pointers is followed into AliasSettings. The checks do not throw; they
 * return a finished sentence saying what is wrong, or nothing, and the caller decides how to raise
 * it. The name checks build on each other, from what can address a key to what may be given to an
 * alias. Nothing is kept between calls except the sort key that AliasSortsBefore leaves with its
 * caller.
 */
#include "config/alias_rules.h"

#include "platform/codepage.h"

#include <algorithm>
#include <cstdio>

namespace kvt {

namespace {

char asciiLower(char c) {
    // Only A to Z change ('A' is 65 and becomes 97), so accented 1252 letters keep their case
    // here, whatever the locale.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

// Control characters as code page 1252 bytes: C0, DEL, and the five bytes that 1252 leaves
// undefined, which stand for C1 control characters.
bool isControlByte(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
           byte == 0x90 || byte == 0x9D;
}

// The characters a name may not hold: C0 and DEL. The undefined 1252 bytes are kept by both
// kinds of file (as \x escapes and as UTF-16), so names may hold them.
bool isNameControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

std::string hexByte(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

std::string describeControl(unsigned char byte) {
    switch (byte) {
    case '\n':
        return "a line break (\\n)";
    case '\r':
        return "a carriage return (\\r)";
    case '\t':
        return "a tab (\\t)";
    case 0:
        return "a NUL character (\\x00)";
    default:
        return "the control character " + hexByte(byte);
    }
}

// Returns -1 for anything that is not a hex digit, so callers test for >= 0 before using the
// value. 'F' becomes 'f' and gives 5 + 10 = 15.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = asciiLower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

// The name is appended unchecked: one with a backslash would reach a key below an alias. Check it
// with UnaddressableAliasName or InvalidAliasName first.
std::string AliasKeyPath(const std::string& name) {
    std::string key = "\\";
    key += kAliasesKeyPath;
    return key + "\\" + name;
}

std::string EngineLibraryName(std::string_view build) {
    return "KVT32" + std::string(build) + ".dll";
}

std::vector<const AliasValue*> AliasValuesInWriteOrder() {
    std::vector<const AliasValue*> values;
    for (const AliasValue& value : kAliasValues) {
        values.push_back(&value);
    }
    // The sort is not stable, but the ranks in the table are all different, so the order is fixed.
    // The pointers lead into the table itself and stay valid.
    std::sort(values.begin(), values.end(),
              [](const AliasValue* a, const AliasValue* b) { return a->WriteRank < b->WriteRank; });
    return values;
}

const AliasValue* AliasValueNamed(std::string_view name) {
    for (const AliasValue& value : kAliasValues) {
        if (equalsAsciiNoCase(value.Name, name)) {
            return &value;
        }
    }
    return nullptr;
}

std::string AliasValueNames() {
    std::string names;
    for (const AliasValue& value : kAliasValues) {
        names += (names.empty() ? "\"" : ", \"") + std::string(value.Name) + "\"";
    }
    return names;
}

std::string AliasValueText(const AliasValue& value, const AliasSettings& settings) {
    if (value.Kind == AliasValueKind::Flag) {
        // A clear flag gives an empty text, not "False"; the store deletes a value whose text is
        // empty.
        return settings.*value.Flag ? "True" : "";
    }
    return settings.*value.Text;
}

void SetAliasValueFromRegistry(const AliasValue& value, AliasSettings& settings,
                               const std::string& text) {
    if (value.Kind == AliasValueKind::Flag) {
        // Any text but "True" clears the flag, even "1" or "yes", which ParseAliasFlag accepts
        // from a user. A missing value, read as empty text, clears it too.
        settings.*value.Flag = equalsAsciiNoCase(text, "True");
    } else {
        settings.*value.Text = text;
    }
}

std::optional<bool> ParseAliasFlag(std::string_view text) {
    for (const char* yes : {"true", "yes", "on", "1"}) {
        if (equalsAsciiNoCase(text, yes)) {
            return true;
        }
    }
    for (const char* no : {"false", "no", "off", "0"}) {
        if (equalsAsciiNoCase(text, no)) {
            return false;
        }
    }
    // Neither list matched, which includes empty text: the caller must treat this as invalid, not
    // as false.
    return std::nullopt;
}

std::optional<std::string> InvalidAliasValue(const AliasValue& value, std::string_view text) {
    const std::string quoted = "\"" + std::string(value.Name) + "\"";
    switch (value.Kind) {
    case AliasValueKind::Flag:
        if (!ParseAliasFlag(text)) {
            return "The setting " + quoted + " is a flag: give True or False, not \"" +
                   std::string(text) + "\".";
        }
        break;
    // "000000042" fits with its nine digits; "1234567890" is one too long, and "-5" fails on its
    // sign.
    case AliasValueKind::Number:
        // Empty clears it. The engine reads a whole number of at most nine digits.
        if (!text.empty() && (text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) {
                                  return c >= '0' && c <= '9';
                              }))) {
            return "The setting " + quoted +
                   " takes a whole number (up to nine digits, or "
                   "nothing to clear it), not \"" +
                   std::string(text) + "\".";
        }
        break;
    case AliasValueKind::Text:
        break;
    }
    return std::nullopt;
}

// Stricter than InvalidAliasValue for flags: a stored "1" would pass there, yet
// SetAliasValueFromRegistry would read it back as clear.
std::optional<std::string> InvalidStoredAliasText(const AliasValue& value, std::string_view text) {
    if (value.Kind == AliasValueKind::Flag && !equalsAsciiNoCase(text, "True") &&
        !equalsAsciiNoCase(text, "False")) {
        return "The setting \"" + std::string(value.Name) +
               "\" is a flag: it holds True or "
               "False, not \"" +
               std::string(text) + "\".";
    }
    return InvalidAliasValue(value, text);
}

std::optional<std::string> InvalidAliasSettings(const AliasSettings& settings) {
    for (const AliasValue& value : kAliasValues) {
        // Flags are skipped because a bool has no text to be wrong, and because their Text pointer
        // is null and must not be followed.
        if (value.Kind != AliasValueKind::Flag) {
            if (auto why = InvalidAliasValue(value, settings.*value.Text)) {
                return why;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> UnaddressableAliasName(const std::string& name) {
    if (name.empty()) {
        return std::string("An alias needs a name.");
    }
    if (name.find('\\') != std::string::npos) {
        return "The alias name \"" + EscapedAliasName(name) +
               "\" holds a backslash (\\), which the registry takes as a separator between "
               "keys. Choose a name without one.";
    }
    // Wine drops a longer key on loading: the registry code is not asked to find one.
    if (name.size() > kMaxAliasNameLength) {
        // The whole name would not fit a message box.
        return "The alias name \"" + EscapedAliasName(name.substr(0, 40)) + "...\" is " +
               std::to_string(name.size()) + " characters long. The registry keeps names of at " +
               "most " + std::to_string(kMaxAliasNameLength) +
               " characters; Wine drops a longer one, and the alias with it. Choose a shorter "
               "name.";
    }
    return std::nullopt;
}

std::optional<std::string> InvalidAliasName(const std::string& name) {
    if (auto why = UnaddressableAliasName(name)) {
        return why;
    }
    // Finds the first control character only; the message names that one even when the name holds
    // several.
    const auto control = std::find_if(name.begin(), name.end(), [](char c) {
        return isNameControl(static_cast<unsigned char>(c));
    });
    if (control != name.end()) {
        return "The alias name \"" + EscapedAliasName(name) + "\" holds " +
               describeControl(static_cast<unsigned char>(*control)) +
               ". A .reg file cannot carry control characters in a key name, so the alias could "
               "not be exported or reached through Wine. Choose a name without them.";
    }
    return std::nullopt;
}

std::string EscapedAliasName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // The wider test of the two: byte 0x81 is allowed in a name but still shown as \x81.
        if (!isControlByte(byte)) {
            out += c;
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else {
            out += hexByte(byte);
        }
    }
    return out;
}

std::string UnescapedAliasName(std::string_view name) {
    if (name.find('\\') == std::string_view::npos) {
        return std::string(name);
    }
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // A backslash at the very end has nothing to escape and falls through to be copied.
        if (name[i] == '\\' && i + 1 < name.size()) {
            const char next = name[i + 1];
            if (next == 'n' || next == 'r' || next == 't') {
                out += next == 'n' ? '\n' : next == 'r' ? '\r' : '\t';
                // Steps over the letter; the loop's own increment then leaves the escape behind.
                ++i;
                continue;
            }
            // Both digits must be there: "\x4" at the end of a name stays as typed.
            if (next == 'x' && i + 3 < name.size() && hexDigit(name[i + 2]) >= 0 &&
                hexDigit(name[i + 3]) >= 0) {
                // Any byte can be written this way, not just control characters. "\x1B" gives 1 *
                // 16 + 11 = 27, and "\x5C" gives 92, a backslash, which the name rule then
                // refuses.
                out += static_cast<char>(hexDigit(name[i + 2]) * 16 + hexDigit(name[i + 3]));
                i += 3;
                continue;
            }
        }
        // For an unknown escape only the backslash is copied here; the character after it is taken
        // on the next pass.
        out += name[i];
    }
    return out;
}

namespace {

std::optional<std::string> misfitMessage(const std::vector<char32_t>& misfits,
                                         const std::string& what) {
    if (misfits.empty()) {
        return std::nullopt;
    }
    std::string list;
    for (const char32_t c : misfits) {
        char code[16];
        // At least four digits, more when needed: U+03A9, U+1F600. Even eight digits fit the
        // buffer with the prefix and the final NUL.
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        list += (list.empty() ? "" : ", ") + std::string(code);
    }
    return what + " holds characters that the registry cannot keep: " + list +
           ". Only the characters of the Windows Western code page (1252) can be stored.";
}

} // namespace

std::optional<std::string> UnstorableText(std::u16string_view text, const std::string& what) {
    return misfitMessage(utf16Cp1252Misfits(text), what);
}

std::optional<std::string> UnstorableUtf8Text(std::string_view text, const std::string& what) {
    return misfitMessage(utf8Cp1252Misfits(text), what);
}

bool AliasSortsBefore(std::string_view name, std::string& last) {
    std::string key = LstrcmpSortKey(name);
    // Strictly less, so names of equal weight count as in order. With an empty `last` the result
    // is false, so a listing starts from an empty string and passes each name once, in turn.
    const bool before = key < last;
    last = std::move(key);
    return before;
}

} // namespace kvt
