// "kvtconfig alias list": what scripts call most, on prefixes of thousands of aliases. Every
// name and path goes, converted to UTF-8, into one buffer as the store reads it; the sort
// orders indexes by keys kept in one buffer too (when the names are not in order already),
// and the output goes out in pieces of one reused buffer: the cost per alias is copying its
// bytes, with no allocation of its own.
#include "cli/alias_commands.h"
#include "cli/exit_status.h"
#include "config/alias_rules.h"
#include "config/alias_store.h"
#include "platform/codepage.h"
#include "platform/host_io.h"
#include "platform/short_numbers.h"
#include "platform/text_compare.h"

#include <algorithm>
#include <cstdio>

namespace kvt::cli {

namespace {

// An alias as listed: where its texts are in the listing's buffer. The name lies in
// [name, path), the path (or the error text, for an alias with one) in [path, pathEnd).
// Kept in the buffer as a few bytes after the texts (RowMark), read back as a Row.
struct Row {
    uint32_t name, path, pathEnd;
    // The name as the registry holds it: in the listing's raw names, or the same bytes as its
    // UTF-8 text when it is ASCII (as most are).
    uint32_t raw, rawEnd;
    int32_t odd; // its entry in the listing's odd rows, or -1
    HKEY root;
    bool error;
    bool rawInTexts;
};

// What few rows need: name and path escaped for a terminal, and why the name breaks the
// name rule (empty when it does not).
struct OddRow {
    uint32_t shown, shownEnd;
    uint32_t shownPath, shownPathEnd;
    uint32_t problem, problemEnd;
};

// A row's mark, written right after its name and path: what it is, their sizes, and where
// the odd row and the name as the registry holds it are when it has them.
enum RowFlags : uint8_t { kMachine = 1, kError = 2, kOdd = 4, kRawApart = 8 };

struct Listing {
    hostio::LargeText texts;    // UTF-8, each row's mark after its texts
    std::string raw;            // code page 1252, to sort by: the names that are not ASCII
    std::vector<uint32_t> rows; // where each row's mark is
    std::vector<OddRow> odd;

    // Marks a row whose name and path were just added to the texts.
    void addRow(const Row& r) {
        rows.push_back(static_cast<uint32_t>(texts.size()));
        texts += static_cast<char>((r.root == HKEY_LOCAL_MACHINE ? kMachine : 0) |
                                   (r.error ? kError : 0) | (r.odd >= 0 ? kOdd : 0) |
                                   (r.rawInTexts ? 0 : kRawApart));
        appendShortNumber(texts, r.path - r.name);
        appendShortNumber(texts, r.pathEnd - r.path);
        if (r.odd >= 0) {
            appendShortNumber(texts, static_cast<uint32_t>(r.odd));
        }
        if (!r.rawInTexts) {
            appendShortNumber(texts, r.raw);
            appendShortNumber(texts, r.rawEnd - r.raw);
        }
    }
    Row row(uint32_t mark) const {
        const char* at = texts.data() + mark;
        const auto flags = static_cast<uint8_t>(*at++);
        Row r{};
        r.root = flags & kMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        r.error = flags & kError;
        r.rawInTexts = !(flags & kRawApart);
        r.pathEnd = mark;
        const uint32_t nameSize = static_cast<uint32_t>(takeShortNumber(at));
        const uint32_t pathSize = static_cast<uint32_t>(takeShortNumber(at));
        r.path = mark - pathSize;
        r.name = r.path - nameSize;
        r.odd =
            flags & kOdd ? static_cast<int32_t>(static_cast<uint32_t>(takeShortNumber(at))) : -1;
        if (r.rawInTexts) {
            r.raw = r.name;
            r.rawEnd = r.path;
        } else {
            r.raw = static_cast<uint32_t>(takeShortNumber(at));
            r.rawEnd = r.raw + static_cast<uint32_t>(takeShortNumber(at));
        }
        return r;
    }

    std::string_view text(uint32_t begin, uint32_t end) const {
        return std::string_view(texts).substr(begin, end - begin);
    }
    const OddRow* oddRow(const Row& r) const {
        return r.odd < 0 ? nullptr : &odd[static_cast<size_t>(r.odd)];
    }
    std::string_view name(const Row& r) const { return text(r.name, r.path); }
    std::string_view rawName(const Row& r) const {
        return r.rawInTexts ? text(r.raw, r.rawEnd)
                            : std::string_view(raw).substr(r.raw, r.rawEnd - r.raw);
    }
    std::string_view path(const Row& r) const { return text(r.path, r.pathEnd); }
    std::string_view shownName(const Row& r) const {
        const OddRow* o = oddRow(r);
        return o ? text(o->shown, o->shownEnd) : name(r);
    }
    std::string_view shownPath(const Row& r) const {
        const OddRow* o = oddRow(r);
        return o ? text(o->shownPath, o->shownPathEnd) : path(r);
    }
    std::string_view problem(const Row& r) const {
        const OddRow* o = oddRow(r);
        return o ? text(o->problem, o->problemEnd) : std::string_view();
    }
};

// The output, written out a piece at a time so that ten thousand rows need no buffer of
// their size.
class Output {
  public:
    explicit Output(std::ostream& out) : FOut(out) { FText.reserve(kPiece + 4096); }
    std::string& text() { return FText; }
    // After each row.
    void rowDone() {
        if (FText.size() >= kPiece) {
            flush();
        }
    }
    void flush() {
        FOut.write(FText.data(), static_cast<std::streamsize>(FText.size()));
        FText.clear();
    }

  private:
    static constexpr size_t kPiece = 64 * 1024;
    std::ostream& FOut;
    std::string FText;
};

// Appends the text converted to UTF-8; returns whether it holds a control character.
bool appendUtf8Of(hostio::LargeText& out, std::string_view cp1252) {
    // Names and paths are mostly printable ASCII: copied a run at a time.
    bool control = false;
    while (!cp1252.empty()) {
        const auto run = std::find_if(cp1252.begin(), cp1252.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte >= 0x7F;
        });
        out.append(cp1252.begin(), run);
        if (run == cp1252.end()) {
            break;
        }
        const auto byte = static_cast<unsigned char>(*run);
        if (byte < 0x80) {
            control = true;
            out += *run;
        } else {
            std::string utf8; // two or three bytes
            appendUtf8(utf8, cp1252ToUnicode(byte));
            out += utf8;
        }
        cp1252.remove_prefix(static_cast<size_t>(run - cp1252.begin()) + 1);
    }
    return control;
}

// Characters, not bytes, so that accented names still line up.
size_t width(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A JSON string as nlohmann::json writes it (UTF-8 kept, the controls escaped).
void appendJsonString(std::string& out, std::string_view utf8) {
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

Listing readListing(const std::vector<HKEY>& roots) {
    AliasStore store;
    Listing listing;
    for (HKEY root : roots) {
        const size_t first = listing.rows.size();
        store.ForEachAlias(
            root,
            [&](AliasEntry& entry) {
                hostio::LargeText& t = listing.texts;
                Row row{};
                row.root = root;
                row.error = entry.Error.has_value();
                row.odd = -1;
                row.name = static_cast<uint32_t>(t.size());
                const bool controlInName = appendUtf8Of(t, entry.Name);
                row.path = static_cast<uint32_t>(t.size());
                // A byte above ASCII takes two or three in UTF-8: the same size, the same bytes.
                row.rawInTexts = row.path - row.name == entry.Name.size();
                if (row.rawInTexts) {
                    row.raw = row.name;
                    row.rawEnd = row.path;
                } else {
                    row.raw = static_cast<uint32_t>(listing.raw.size());
                    listing.raw += entry.Name;
                    row.rawEnd = static_cast<uint32_t>(listing.raw.size());
                }
                const std::string& path = entry.Error ? *entry.Error : entry.Path;
                const bool controlInPath = appendUtf8Of(t, path);
                row.pathEnd = static_cast<uint32_t>(t.size());
                // Control characters would move the terminal's cursor: shown escaped. Most
                // rows have none and need nothing more.
                const bool odd = controlInName || controlInPath || entry.NameProblem;
                if (odd) {
                    row.odd = static_cast<int32_t>(listing.odd.size());
                }
                listing.addRow(row);
                if (odd) {
                    OddRow o{row.name, row.path, row.path, row.pathEnd, 0, 0};
                    if (controlInName) {
                        o.shown = static_cast<uint32_t>(t.size());
                        appendUtf8Of(t, EscapedAliasName(entry.Name));
                        o.shownEnd = static_cast<uint32_t>(t.size());
                    }
                    if (controlInPath) {
                        o.shownPath = static_cast<uint32_t>(t.size());
                        appendUtf8Of(t, EscapedAliasName(path));
                        o.shownPathEnd = static_cast<uint32_t>(t.size());
                    }
                    o.problem = o.problemEnd = static_cast<uint32_t>(t.size());
                    if (entry.NameProblem) {
                        appendUtf8Of(t, *entry.NameProblem);
                        o.problemEnd = static_cast<uint32_t>(t.size());
                    }
                    listing.odd.push_back(o);
                }
            },
            [&](size_t count) {
                // Room for all of them, its pages mapped in one call each.
                listing.rows.reserve(first + count);
                hostio::prefaultPages(listing.rows.data() + first, count * sizeof(uint32_t));
                listing.texts.reserve(listing.texts.size() + count * 40);
            });
        if (!store.AliasesKeyOpened()) {
            throw CommandError(kFailed, "The aliases key " + AliasesKeyText(root) +
                                            " cannot be opened or created" +
                                            WhyKeysCannotBeMade(root));
        }
        // The window's order: lstrcmpA, one root after the other.
        const std::vector<size_t> order =
            LstrcmpOrder(listing.rows.size() - first, [&](size_t i) -> std::string_view {
                return listing.rawName(listing.row(listing.rows[first + i]));
            });
        if (std::is_sorted(order.begin(), order.end())) {
            continue; // listed in order: nothing to move
        }
        std::vector<uint32_t> sorted;
        sorted.reserve(order.size());
        for (const size_t i : order) {
            sorted.push_back(listing.rows[first + i]);
        }
        std::copy(sorted.begin(), sorted.end(), listing.rows.begin() + first);
    }
    return listing;
}

} // namespace

void ListCommand(const std::vector<HKEY>& roots, bool json, bool namesOnly, std::ostream& out) {
    const Listing listing = readListing(roots);
    Output output(out);
    std::string& text = output.text();
    if (namesOnly) {
        for (const uint32_t mark : listing.rows) {
            const Row row = listing.row(mark);
            text += listing.shownName(row);
            text += '\n';
            output.rowDone();
        }
    } else if (json) {
        // As nlohmann::json's dump(2) writes {"aliases": [...]}.
        text += listing.rows.empty() ? "{\n  \"aliases\": []" : "{\n  \"aliases\": [";
        bool firstRow = true;
        for (const uint32_t mark : listing.rows) {
            const Row row = listing.row(mark);
            text += firstRow ? "\n    {\n      \"name\": " : ",\n    {\n      \"name\": ";
            firstRow = false;
            appendJsonString(text, listing.name(row));
            text += ",\n      \"scope\": \"";
            text += ScopeName(row.root);
            text += "\",\n      \"path\": ";
            appendJsonString(text, row.error ? std::string_view() : listing.path(row));
            text += ",\n      \"error\": ";
            if (row.error) {
                appendJsonString(text, listing.path(row));
            } else {
                text += "null";
            }
            text += ",\n      \"name_problem\": ";
            if (!listing.problem(row).empty()) {
                appendJsonString(text, listing.problem(row));
            } else {
                text += "null";
            }
            text += "\n    }";
            output.rowDone();
        }
        text += listing.rows.empty() ? ",\n  \"route\": " : "\n  ],\n  \"route\": ";
        appendJsonString(text, RegistryRoute());
        text += "\n}\n";
    } else {
        constexpr std::string_view kUnreadable = "(cannot be read: ";
        size_t nameWidth = 4;  // NAME
        size_t scopeWidth = 5; // SCOPE
        for (const uint32_t mark : listing.rows) {
            const Row row = listing.row(mark);
            nameWidth = std::max(nameWidth, width(listing.shownName(row)));
            scopeWidth = std::max(scopeWidth, width(ScopeName(row.root)));
        }
        bool overLong = false;
        bool withControl = false;
        auto line = [&](std::string_view name, std::string_view scope, std::string_view path,
                        bool error, bool oddName) {
            text += name;
            text.append(nameWidth - width(name) + 2, ' ');
            text += scope;
            text.append(scopeWidth - width(scope) + 2, ' ');
            if (error) {
                text += kUnreadable;
                text += path;
                text += ')';
            } else {
                text += path;
            }
            if (oddName) {
                text += " (*)";
            }
            text += '\n';
            output.rowDone();
        };
        line("NAME", "SCOPE", "PATH", false, false);
        for (const uint32_t mark : listing.rows) {
            const Row row = listing.row(mark);
            const bool oddName = !listing.problem(row).empty();
            if (oddName) {
                const bool tooLong = row.rawEnd - row.raw > kMaxAliasNameLength;
                overLong |= tooLong;
                withControl |= !tooLong;
            }
            line(listing.shownName(row), ScopeName(row.root), listing.shownPath(row), row.error,
                 oddName);
        }
        // What the mark means, in the words that fit the names listed.
        if (withControl) {
            text += "(*) The name holds a control character (shown escaped, as \\n or \\xHH), "
                    "which a .reg file cannot carry: rename or delete the alias, giving its name "
                    "as shown.\n";
        }
        if (overLong) {
            text += "(*) The name is longer than " + std::to_string(kMaxAliasNameLength) +
                    " characters: no name can reach it, and Wine drops the alias when it next "
                    "loads the registry.\n";
        }
    }
    output.flush();
}

} // namespace kvt::cli
