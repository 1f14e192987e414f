/*
 * Turns the words of a kvtconfig command line into one command run on one Wine prefix, and prints
 * the help texts from the same table that decides which commands are known. SplitPrefixOption
 * first takes the prefix options out of the words, and IsCommand tells a command from a window's
 * arguments. RunCommand and RunCommandOnPrefix both end in runCommand: it answers help, version
 * and unknown words without a parser, parses the rest into a CommandLine, lets chooseCommand check
 * the arguments and bind a closure, prepares the prefix and calls the closure. That order matters,
 * because a usage error must be raised before a missing folder can be made a prefix. Failures
 * travel as exceptions, which runCommand turns into exit statuses after taking away a prefix it
 * had just made.
 */
#include "cli/commands.h"

#include "cli/alias_commands.h"
#include "cli/alias_regfile.h"
#include "cli/apply_command.h"
#include "cli/doctor_command.h"
#include "cli/prefixes_command.h"
#include "cli/report_cli.h"
#include "cli/setup_command.h"
#include "cli/setup_status_command.h"
#include "config/alias_store.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/prefix.h"
#include "platform/registry/registry_files.h"
#include "setup/environment_profile.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>

namespace kvt::cli {

namespace fs = std::filesystem;

namespace {

// "--prefix DIR" or "--prefix=DIR" at argv[i] into `split` (i then at its last word).
bool takePrefixOption(int argc, const char* const* argv, int& i, SplitArguments& split) {
    const std::string_view option = argv[i];
    if (option == "--prefix") {
        // The next word is the folder whatever it looks like, and a later --prefix replaces an
        // earlier one. As the last word, "--prefix" only sets the flag; the result is still true,
        // so that the callers do not take it for a command or pass it on.
        if (i + 1 < argc) {
            split.prefix = argv[++i];
        } else {
            split.prefixMissingValue = true;
        }
        return true;
    }
    // rfind at position 0 is a "starts with" test, and 9 is the length of "--prefix=":
    // "--prefix=/tmp/p" gives "/tmp/p", and "--prefix=" alone gives an empty string.
    if (option.rfind("--prefix=", 0) == 0) {
        split.prefix = std::string(option.substr(9));
        return true;
    }
    return false;
}

} // namespace

// Works in two passes that share `i`: options in front up to the first word that is none of them,
// then everything from that word on. For "kvtconfig -v --prefix /p alias list" the first pass
// stops at "alias" with the prefix "/p"; the second copies "alias" and "list", and -v is put back
// behind them, so `rest` is "alias list -v". argv[0] is skipped.
SplitArguments SplitPrefixOption(int argc, const char* const* argv) {
    SplitArguments split;
    std::string verbose;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--choose-prefix") {
            split.choosePrefix = true;
        } else if (option == "-v" || option == "--verbose") {
            verbose = option;
        } else if (!takePrefixOption(argc, argv, i, split)) {
            break;
        }
    }
    // Only the first word left over decides this, and the steps below depend on it: where -v goes,
    // whether "--" has a meaning, and whether --choose-prefix is taken out of the rest.
    const bool command = i < argc && IsCommand({argv[i]});
    // "kvtconfig alias list --prefix DIR" as well: taken out anywhere, but after a "--" that
    // ends a command's options a word is the command's, whatever it looks like.
    bool optionsEnded = false;
    for (; i < argc; ++i) {
        // Set before the test below, so the "--" itself is kept for the command's parser too.
        // "alias show --prefix /p -- --prefix" gives the prefix "/p" and the rest "alias show --
        // --prefix".
        optionsEnded = optionsEnded || (command && std::string_view(argv[i]) == "--");
        if (optionsEnded || !takePrefixOption(argc, argv, i, split)) {
            split.rest.emplace_back(argv[i]);
        }
    }
    // "kvtconfig -v alias list" as well: the command's parser takes it after the command's
    // words (before a "--" that ends the options). In front of a window it stays as given.
    if (!verbose.empty()) {
        if (command) {
            // Without a "--", find returns the end and the option is appended. With one it goes in
            // front: "-v alias set a -- X=1" becomes "alias set a -v -- X=1". Behind the "--" it
            // would be read as one more argument.
            split.rest.insert(std::find(split.rest.begin(), split.rest.end(), "--"), verbose);
        } else {
            split.rest.insert(split.rest.begin(), verbose);
        }
    }
    // "kvtconfig /setup --choose-prefix" as well: a window's first argument stays its mode.
    if (!command) {
        // remove only moves the kept words forward, so `end` differs from the list's end exactly
        // when the option was there. That comparison has to come before erase, which changes the
        // end.
        const auto end = std::remove(split.rest.begin(), split.rest.end(), "--choose-prefix");
        split.choosePrefix = split.choosePrefix || end != split.rest.end();
        split.rest.erase(end, split.rest.end());
    }
    return split;
}

// False means that the words belong to a window; so do an empty list and an empty first word.
// "/setup" and "-style" are a window's, while "alias", a mistyped "alais" and "--help" count as
// commands.
bool IsCommand(const std::vector<std::string>& rest) {
    if (rest.empty()) {
        return false;
    }
    // A window's switches are Windows' ("/setup"), Qt's take one dash ("-style"): any other
    // first word is a command, or a mistyped one that deserves its message, not a window.
    const std::string& first = rest.front();
    return !first.empty() && first[0] != '/' && (first[0] != '-' || first.rfind("--", 0) == 0);
}

namespace {

// Besides the help, this table decides what is accepted: answerBeforeParsing refuses a first word
// that is no group here, and an alias command without a row, before the parser sees either. A new
// subcommand therefore needs its row as well as its parser entry. The order of the rows is the
// order in the help and in the messages; a "\n" in a summary starts a new indented line.
constexpr CommandEntry kCommands[] = {
    {"alias", "list", "[--user|--global|--all] [--json|--names]",
     "the aliases with their scope and database path"},
    {"alias", "show", "NAME [--user|--global] [--json]", "the eighteen settings of an alias"},
    {"alias", "set", "NAME [--user|--global] [--dry-run] [--json] SETTING=VALUE...",
     "changes settings, creating the alias when missing; --dry-run only says\n"
     "whether it would"},
    {"alias", "rename", "OLD NEW [--user|--global] [--json]", ""},
    {"alias", "delete", "NAME [--user|--global] [--missing-ok] [--json]",
     "--missing-ok: an alias that is not there is no failure (\"unchanged\")"},
    {"alias", "export", "[NAME...] [--user|--global] [-o FILE | --json]",
     "writes the aliases as a .reg file (to standard output without -o);\n"
     "--json prints them as the list \"alias apply\" reads"},
    {"alias", "import", "FILE [--dry-run] [--json]",
     "applies the alias keys of a .reg file, all or nothing"},
    {"alias", "apply", "FILE [--user|--global] [--exact] [--dry-run] [--json]",
     "makes the aliases match FILE (\"-\": standard input): JSON, a list of\n"
     "{\"name\", \"scope\", \"settings\"} as \"alias export --json\" prints (or one,\n"
     "as \"alias show --json\" does); {\"name\", \"scope\", \"absent\": true}\n"
     "deletes one. Creates and changes aliases; settings the file does not\n"
     "name stay as they are; --exact also deletes the aliases of the scope\n"
     "(both without --user/--global) that the file does not list. The whole\n"
     "file is checked first, then applied in one registry operation. Prints\n"
     "each change (setting: before -> after); --dry-run changes nothing.\n"
     "Exit status 5 when something changed (or would)"},
    {"setup", "",
     "--env NAME [--install|--remove] [--generate DIR] [--tools] [--no-demo]\n"
     "        [--dry-run] [--yes] [--json]",
     "prints what the wizard proposes and what the run would change, each\n"
     "with why, then runs it with the wizard's log; --dry-run changes nothing,\n"
     "--yes answers the run's questions with yes. What is set up as asked\n"
     "already is no change: a second run of the same setup changes nothing.\n"
     "A run whose compiler or engine is not installed is refused, naming\n"
     "what is missing"},
    {"setup", "", "--undo [--dry-run] [--json]",
     "puts back what the newest recorded setup run changed and takes its\n"
     "record out, so that the next --undo steps back one more run (the last\n"
     "10 are kept in the prefix's kvtconfig/last-setup/ and setup-history/);\n"
     "refuses, changing nothing, when a file or value was changed since or\n"
     "the record cannot be used; --dry-run shows what it would put back"},
    {"setup", "status", "[--json]",
     "the recorded setup runs, newest first: when, which environment, what\n"
     "was installed or removed and whether the run finished; for the newest,\n"
     "whether the files and values still hold what it left (so that --undo\n"
     "can put it back). A record that cannot be used is listed with why.\n"
     "Only looks"},
    {"prefixes", "", "[--json]",
     "the prefixes --choose-prefix finds (WINEPREFIX, ~/.wine, Bottles,\n"
     "PlayOnLinux, Lutris), each with its architecture, the engine's\n"
     "libraries and versions, whether a Wine server runs for it (and which),\n"
     "how many aliases it holds and what the last setup run there installed.\n"
     "Only looks: creates nothing, takes no lock, starts no Wine"},
    {"doctor", "", "[--json]",
     "checks the prefix without changing it and lists what would hurt a\n"
     "user, each with its fix: aliases whose Path or SystemDb is missing in\n"
     "the prefix, values or names that cannot be read or carried, the engine\n"
     "missing or its libraries of different releases, what stops a save (a\n"
     "lock file, a Wine server), temporary files left behind, registry lines\n"
     "Wine would drop, a setup record that no longer matches. Exit status 0\n"
     "when nothing was found, 1 otherwise"},
};

const char* const kExitStatus = R"(Exit status:
  0  done, or nothing to do
  1  failed
  2  usage error
  3  refused: invalid, taken, conflicting, or changed since
  4  not found: the alias, or the prefix (a missing folder)
  5  changed: alias apply changed something (with --dry-run: would)
)";

const char* const kAliasScopes =
    "Alias commands (--user: the current user's aliases, --global: those of all users):\n";

std::string setupHeading() {
    // The names of the profiles, wrapped at 80 columns.
    std::string text = "Compiler setup (NAME:";
    // Index in `text` where the current line's words begin; the difference to text.size() is the
    // width used so far.
    size_t lineStart = 0;
    const auto envs = std::size(kAllEnvironments);
    for (size_t i = 0; i < envs; ++i) {
        const std::string word = std::string(" \"") + EnvironmentRadioCaption(kAllEnvironments[i]) +
                                 "\"" + (i + 1 < envs ? "," : "):");
        // The word already carries its quotes and its comma or closing "):", so a break falls
        // between captions, never inside one or before its punctuation.
        if (text.size() - lineStart + word.size() > 80) {
            text += "\n ";
            lineStart = text.size();
        }
        text += word;
    }
    return text + "\n";
}

std::string commandText(const CommandEntry& entry) {
    // The space before the name is added only when there is a name: "alias", "list" gives "  alias
    // list ...", and "doctor" with an empty name gives "  doctor ..." without a double space.
    std::string text = "  " + std::string(entry.group) + (*entry.name ? " " : "") + entry.name +
                       " " + entry.synopsis + "\n";
    const std::string summary = entry.summary;
    for (size_t start = 0; start < summary.size();) {
        // The last line has no "\n", so find returns npos and min cuts it to the size. "ab\ncd"
        // gives the ranges 0-2 and 3-5; `start` is then 6 and the loop ends. An empty summary, as
        // that of rename, adds no line.
        const size_t end = std::min(summary.find('\n', start), summary.size());
        text += "                  " + summary.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return text;
}

// The commands of a group ("alias", "setup"), or the one named.
std::string commandsText(const std::string& group, const std::string& name = "") {
    std::string text;
    for (const CommandEntry& entry : kCommands) {
        // An empty `name` takes the whole group, so the help of "setup" also shows "setup status".
        // `group` and `name` are std::string, which makes these comparisons of text and not of
        // pointers.
        if (entry.group == group && (name.empty() || entry.name == name)) {
            text += commandText(entry);
        }
    }
    return text;
}

// The help of "setup" or "alias [COMMAND]": the synopsis of each, and the exit statuses.
std::string commandHelp(const std::string& group, const std::string& name) {
    // "alias" with "set" gives "Usage: kvtconfig [--prefix DIR] alias set [ARGUMENTS]"; "alias"
    // without a name puts COMMAND in that place. The list of environment names is left out for
    // "setup status", which takes no --env.
    return "Usage: kvtconfig [--prefix DIR] " + group + (name.empty() ? "" : " " + name) +
           (name.empty() && group == "alias" ? " COMMAND" : "") + " [ARGUMENTS]\n\n" +
           (group == "alias"                   ? kAliasScopes
            : group == "setup" && name.empty() ? setupHeading()
                                               : std::string()) +
           commandsText(group, name) + "\n" + kExitStatus;
}

std::vector<std::string> aliasCommandNames() {
    std::vector<std::string> names;
    for (const CommandEntry& entry : kCommands) {
        // The conversion to std::string is needed: comparing the two character pointers with ==
        // would compare addresses.
        if (std::string(entry.group) == "alias") {
            names.push_back(entry.name);
        }
    }
    return names;
}

// "alias", "setup", ...: the first words of the commands, in the table's order.
std::vector<std::string> commandGroups() {
    std::vector<std::string> groups;
    for (const CommandEntry& entry : kCommands) {
        // Keeps the first appearance of each group, so the many "alias" rows give one word; the
        // result is alias, setup, prefixes, doctor.
        if (std::find(groups.begin(), groups.end(), entry.group) == groups.end()) {
            groups.push_back(entry.group);
        }
    }
    return groups;
}

bool isAliasCommand(const std::string& word) {
    const auto names = aliasCommandNames();
    return std::find(names.begin(), names.end(), word) != names.end();
}

// "list, show and set"
std::string spoken(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // The first word is tested before the last one, so a single word gets no "and". Two words
        // give "a and b", three "a, b and c".
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    }
    return text;
}

} // namespace

// The span points into the constant table, so it stays valid for the whole run of the program.
std::span<const CommandEntry> Commands() {
    return kCommands;
}

// The groups are named one by one here, unlike in commandGroups: a new group in the table shows up
// in this text only after its own commandsText call is added. The std::string around kAliasScopes
// is needed because two character pointers cannot be joined with +.
std::string UsageText() {
    return R"(Usage: kvtconfig [--prefix DIR | --choose-prefix] [/setup]
       kvtconfig [--prefix DIR] alias COMMAND [ARGUMENTS]
       kvtconfig [--prefix DIR] setup --env NAME [OPTIONS]
       kvtconfig [--prefix DIR] setup status [--json]
       kvtconfig prefixes [--json]
       kvtconfig [--prefix DIR] doctor [--json]

Without a command, opens the alias configuration window (/setup: the compiler setup wizard).

Options:
  --prefix DIR    the Wine prefix to work on (default: WINEPREFIX, else ~/.wine), before
                  or after the command; a missing folder is made a prefix only by a
                  command that writes
  --choose-prefix for the windows: first ask which prefix to open, among those found
                  (~/.wine, Bottles, PlayOnLinux, Lutris) or any folder that is a prefix;
                  the choice is remembered in $XDG_CONFIG_HOME/kvtconfig/prefix
                  (~/.config/kvtconfig/prefix). Asks nothing when --prefix or WINEPREFIX
                  is given
  -v, --verbose   with a command: say on standard error which way the registry went
                  (the files, or live through which Wine, and how)
  --help          print this text and exit; after a command, that command's help
  --version       print the version and exit

)" + std::string(kAliasScopes) +
           commandsText("alias") + "\n" + setupHeading() + commandsText("setup") + "\n" +
           "Administration:\n" + commandsText("prefixes") + commandsText("doctor") + "\n" +
           kExitStatus;
}

namespace {

struct ScopeOptions {
    bool user = false;
    bool global = false;
    bool all = false;
    // Empty when neither --user nor --global was given, which includes --all: `all` is not read
    // here, so "--all" and no flag give the same result. The two flags cannot both be set after a
    // successful parse, since addScope makes them exclude each other.
    std::optional<HKEY> root() const {
        if (user) {
            return HKEY_CURRENT_USER;
        }
        if (global) {
            return HKEY_LOCAL_MACHINE;
        }
        return std::nullopt;
    }
};

// Several subcommands are bound to the same `scope` object. That works because the parser accepts
// exactly one alias command per run, so only one set of flags can write to it.
void addScope(CLI::App* command, ScopeOptions& scope, bool withAll) {
    auto* user = command->add_flag("--user", scope.user, "the current user's aliases");
    auto* global = command->add_flag("--global", scope.global, "the aliases of all users");
    user->excludes(global);
    if (withAll) {
        auto* all = command->add_flag("--all", scope.all, "both");
        all->excludes(user)->excludes(global);
    }
}

// A prefix this command made is taken away again when the command fails: a failed command
// leaves a missing folder missing.
int undoMade(bool made, int code, std::ostream& err) {
    // `made` is true only when nothing was at the path before this run, so remove_all below cannot
    // reach a prefix the user already had. The code is passed through unchanged, so that the
    // handlers in runCommand can return the result directly.
    if (made) {
        const fs::path root = currentPrefix().root();
        // The error_code overload is used so that a failed removal raises nothing: this runs
        // inside runCommand's exception handlers, from where a new exception would leave the
        // function instead of an exit status.
        std::error_code ec;
        fs::remove_all(root, ec);
        err << "kvtconfig: removed the Wine prefix " << root.string()
            << " again: the command that needed it failed.\n";
    }
    return code;
}

// What a command does to its prefix, which decides whether a missing folder may become one.
enum class PrefixUse {
    Reads,   // lists, shows, exports, dry runs: a prefix that is there
    Changes, // changes what is there (rename, delete, a setup run, an undo)
    Creates, // writes what may be new (set, import): a missing folder becomes a prefix
};

// Makes the prefix at `root` current for a command that uses it so. Returns whether it was
// made now; raises CommandError when it cannot be used.
bool preparePrefix(const std::filesystem::path& root, PrefixUse use, std::ostream& err) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone counts as present, not
    // as missing. A path whose state cannot be read is not "not found" either; it goes on to the
    // opening below.
    const bool missing = fs::symlink_status(root, ec).type() == fs::file_type::not_found;
    if (missing && use != PrefixUse::Creates) {
        throw CommandError(kNotFound, "The Wine prefix " + root.string() +
                                          " does not exist. Nothing was made or changed.");
    }
    // Commands that only look go through openExisting and leave here with false, so undoMade has
    // nothing to remove after them.
    if (use == PrefixUse::Reads) {
        setCurrentPrefix(WinePrefix::openExisting(root));
        return false;
    }
    // A missing folder gets this far only with PrefixUse::Creates; a rename or delete with a
    // mistyped path was refused above.
    setCurrentPrefix(WinePrefix::open(root));
    if (missing) {
        err << "kvtconfig: made the Wine prefix " << root.string()
            << " (a minimal one, which Wine completes when it first runs there).\n";
    }
    return missing;
}

// The answer to what needs no parser: --help and --version alone, an unknown command, and a
// command's help; nothing for a command to parse.
std::optional<int> answerBeforeParsing(const std::vector<std::string>& rest, std::ostream& out,
                                       std::ostream& err) {
    // The empty list is tested first because everything below reads rest.front(). An empty result
    // of this function means that the words go on to the parser.
    if (rest.empty() || rest.front() == "--help" || rest.front() == "-h") {
        out << UsageText();
        return kDone;
    }
    if (rest.front() == "--version") {
        out << "kvtconfig " << KVT_VERSION << '\n';
        return kDone;
    }
    // Mistyped commands are named, with the ones there are.
    const auto unknown = [&](const std::string& what, const std::string& word,
                             const std::string& known) {
        err << "kvtconfig: unknown " << what << " \"" << word << "\": " << known
            << ".\n\"kvtconfig --help\" lists the commands.\n";
        return kUsage;
    };
    const std::vector<std::string> groups = commandGroups();
    if (std::find(groups.begin(), groups.end(), rest.front()) == groups.end()) {
        return unknown("command", rest.front(), "the commands are " + spoken(groups));
    }
    // A word starting with "-" is left alone, so "alias --help" reaches the help below. An empty
    // second word counts as a name, since reading index 0 of an empty std::string gives '\0', and
    // is refused as unknown.
    const bool aliasCommand = rest.front() == "alias" && rest.size() > 1 && rest[1][0] != '-';
    if (aliasCommand && !isAliasCommand(rest[1])) {
        return unknown("alias command", rest[1], "they are " + spoken(aliasCommandNames()));
    }
    // Only "status" directly after "setup" counts; "setup --json status --help" prints the help of
    // the whole setup group.
    const bool statusCommand = rest.front() == "setup" && rest.size() > 1 && rest[1] == "status";
    // A command's help wherever --help stands among its arguments.
    if (std::find(rest.begin(), rest.end(), "--help") != rest.end() ||
        std::find(rest.begin(), rest.end(), "-h") != rest.end()) {
        // The search covers all words, also those after a "--", so a command line containing
        // --help runs nothing. "alias set a --help" prints the help of set alone, "alias --help"
        // that of all alias commands.
        out << commandHelp(rest.front(), aliasCommand || statusCommand ? rest[1] : "");
        return kDone;
    }
    return std::nullopt;
}

// The parser of every command with the variables its options fill.
struct CommandLine {
    // Owns the subcommands and options that the pointers below refer to; the options in turn write
    // into the members of this object, so both sides live and end together.
    CLI::App app{"kvtconfig", "kvtconfig"};
    bool verbose = false;

    ScopeOptions scope;
    // Shared by the alias commands that have such an option, which is possible because one run
    // parses one command. The setup keeps its own --json and --dry-run in setupOptions.
    bool json = false, names = false, dryRun = false, missingOk = false;
    std::string name, newName, file, output;
    std::vector<std::string> assignments, exportNames;
    CLI::App *list, *show, *set, *rename, *remove, *exporting, *importing;
    ApplyCli apply;
    ReportCli prefixes{"prefixes", PrefixesReport};
    ReportCli doctor{"doctor", DoctorCommand};

    SetupCommandOptions setupOptions;
    std::string generateFolder;
    CLI::App *setup, *setupStatus;
    CLI::Option *env, *generate;

    CommandLine() {
        // Called without a name this removes CLI11's own help option: --help is answered in
        // answerBeforeParsing, with the text made from the table.
        app.set_help_flag();
        app.add_flag("-v,--verbose", verbose);
        // Exactly one subcommand is required, which chooseCommand relies on when it tests them one
        // after the other.
        app.require_subcommand(1);
        addAliasCommands();
        prefixes.addTo(app);
        doctor.addTo(app);
        addSetup();
    }
    // The parser's options hold references to this object's members; a copy's options would still
    // write into the original.
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

  private:
    void addAliasCommands() {
        CLI::App* alias = app.add_subcommand("alias", "alias commands");
        alias->set_help_flag();
        alias->require_subcommand(1);

        list = alias->add_subcommand("list");
        addScope(list, scope, true);
        list->add_flag("--json", json)->excludes(list->add_flag("--names", names));

        show = alias->add_subcommand("show");
        show->add_option("NAME", name)->required();
        addScope(show, scope, false);
        show->add_flag("--json", json);

        set = alias->add_subcommand("set");
        set->add_option("NAME", name)->required();
        // Bound to a vector, so it takes one or more words; "alias set NAME" without a setting is
        // a parse error.
        set->add_option("SETTING=VALUE", assignments)->required();
        addScope(set, scope, false);
        set->add_flag("--json", json);
        set->add_flag("--dry-run", dryRun);

        rename = alias->add_subcommand("rename");
        rename->add_option("OLD", name)->required();
        rename->add_option("NEW", newName)->required();
        addScope(rename, scope, false);
        rename->add_flag("--json", json);

        remove = alias->add_subcommand("delete");
        remove->add_option("NAME", name)->required();
        addScope(remove, scope, false);
        remove->add_flag("--json", json);
        remove->add_flag("--missing-ok", missingOk);

        exporting = alias->add_subcommand("export");
        exporting->add_option("NAME", exportNames);
        addScope(exporting, scope, false);
        // The pair has to be refused here: with --json, chooseCommand takes the branch that prints
        // to standard output and does not look at the output file.
        exporting->add_flag("--json", json)->excludes(exporting->add_option("-o,--output", output));

        importing = alias->add_subcommand("import");
        importing->add_option("FILE", file)->required();
        importing->add_flag("--dry-run", dryRun);
        importing->add_flag("--json", json);

        for (CLI::App* command : {list, show, set, rename, remove, exporting, importing}) {
            command->set_help_flag();
            command->fallthrough(); // -v anywhere after the command
        }
        apply.addTo(*alias);
        // -v belongs to `app`, two levels above a command such as list. An option unknown to list
        // is handed to alias, and needs this call to be handed on to app.
        alias->fallthrough();
    }

    void addSetup() {
        setup = app.add_subcommand("setup", "compiler setup");
        setup->set_help_flag();
        setup->fallthrough();
        // The Option pointer is kept besides the string because chooseCommand must tell "not
        // given" from "given"; `generate` is kept for the same reason.
        env = setup->add_option("--env", setupOptions.environment);
        auto* install = setup->add_flag("--install", setupOptions.install);
        auto* removeDesign = setup->add_flag("--remove", setupOptions.remove);
        install->excludes(removeDesign);
        generate = setup->add_option("--generate", generateFolder);
        auto* tools = setup->add_flag("--tools", setupOptions.tools);
        auto* noDemo = setup->add_flag("--no-demo", setupOptions.noDemo);
        setup->add_flag("--dry-run", setupOptions.dryRun);
        auto* yes = setup->add_flag("--yes", setupOptions.yes);
        setup->add_flag("--json", setupOptions.json);
        // An undo takes back what the record says: nothing about the run may be chosen.
        auto* undo = setup->add_flag("--undo", setupOptions.undo);
        // --dry-run and --json are not in this list: they choose whether to act and how to print,
        // which an undo allows too.
        for (CLI::Option* option : {env, install, removeDesign, generate, tools, noDemo, yes}) {
            undo->excludes(option);
        }
        // "setup status [--json]": --json is the setup's, reached through the fallthrough.
        setupStatus = setup->add_subcommand("status");
        setupStatus->set_help_flag();
        setupStatus->fallthrough();
    }
};

// The command the parsed arguments chose, checked as far as the arguments alone decide.
struct ChosenCommand {
    // The closures hold references to the CommandLine and the output streams, so `run` must be
    // called while those exist. The defaults suit a command that only looks at a prefix, so list,
    // show, export, setup status and doctor leave them as they are.
    std::function<int()> run;
    PrefixUse use = PrefixUse::Reads;
    bool usesPrefix = true;
};

ChosenCommand chooseCommand(CommandLine& c, std::ostream& out, std::ostream& err) {
    ChosenCommand chosen;
    // The alias commands and the setup end with kDone unless they raise.
    const auto done = [](std::function<void()> command) {
        return [command = std::move(command)] {
            command();
            return static_cast<int>(kDone);
        };
    };
    // An App or Option tested as a bool says whether it was on the command line. "setup status"
    // marks both subcommands, so status must be tested before setup, or it would be taken for a
    // setup without --env.
    if (*c.setupStatus) {
        // Options typed after "status" fall through to the setup and are counted there. "setup
        // status --env X" is thus accepted by the parser and refused here, naming --env.
        for (const auto* option : c.setup->get_options()) {
            if (option->count() > 0 && option->get_name() != "--json") {
                throw CommandError(kUsage, "setup status takes no " + option->get_name() +
                                               ": it only lists the recorded runs.");
            }
        }
        chosen.run = done([&] { SetupStatusCommand(c.setupOptions.json, out); });
    } else if (*c.setup) {
        // --env cannot simply be marked as required in the parser, because --undo and "setup
        // status" go without it.
        if (!c.setupOptions.undo && !*c.env) {
            throw CommandError(kUsage, "setup needs --env NAME (or --undo).");
        }
        if (*c.generate) {
            c.setupOptions.generateFolder = FromArgument(c.generateFolder, "The folder");
        }
        CheckSetupOptions(c.setupOptions);
        chosen.use = c.setupOptions.dryRun ? PrefixUse::Reads : PrefixUse::Changes;
        chosen.run = done([&] { SetupCommand(c.setupOptions, out, err); });
    } else if (*c.list) {
        chosen.run = done([&] { ListCommand(RootsOf(c.scope.root()), c.json, c.names, out); });
    } else if (*c.show) {
        // Converted in place, as the closure reads c.name only when it runs. Doing it here and not
        // in the closure lets a conversion error come before the prefix is looked at.
        c.name = FromArgument(c.name, "The alias name");
        chosen.run = done([&] { ShowCommand(c.name, c.scope.root(), c.json, out); });
    } else if (*c.set) {
        c.name = FromArgument(c.name, "The alias name");
        // On a missing folder a plain set makes the prefix, while the same command with --dry-run
        // ends as not found, since a dry run must not create anything.
        chosen.use = c.dryRun ? PrefixUse::Reads : PrefixUse::Creates;
        chosen.run =
            done([&] { SetCommand(c.name, c.scope.root(), c.assignments, c.json, out, c.dryRun); });
    } else if (*c.rename) {
        c.name = FromArgument(c.name, "The alias name");
        c.newName = FromArgument(c.newName, "The alias name");
        chosen.use = PrefixUse::Changes;
        chosen.run = done([&] { RenameCommand(c.name, c.newName, c.scope.root(), c.json, out); });
    } else if (*c.remove) {
        c.name = FromArgument(c.name, "The alias name");
        chosen.use = PrefixUse::Changes;
        chosen.run = done([&] { DeleteCommand(c.name, c.scope.root(), c.json, out, c.missingOk); });
    } else if (*c.exporting) {
        for (auto& each : c.exportNames) {
            each = FromArgument(each, "The alias name");
        }
        chosen.run = done([&] {
            if (c.json) {
                ExportJsonCommand(c.exportNames, RootsOf(c.scope.root()), out);
                return;
            }
            // Without -o the string is empty, which is passed on as "no file".
            ExportCommand(c.exportNames, RootsOf(c.scope.root()),
                          c.output.empty() ? std::nullopt
                                           : std::optional<std::filesystem::path>(c.output),
                          out, err);
        });
    } else if (*c.importing) {
        std::error_code ec;
        // Checked before the prefix is prepared, so a mistyped file name does not create one.
        // status follows links, so a link to a file that is gone counts as not there; other
        // problems with the file are left to ImportCommand.
        if (fs::status(c.file, ec).type() == fs::file_type::not_found) {
            throw CommandError(kNotFound, "The file " + c.file + " does not exist.");
        }
        chosen.use = c.dryRun ? PrefixUse::Reads : PrefixUse::Creates;
        chosen.run = done([&] { ImportCommand(c.file, c.dryRun, c.json, out); });
    } else if (c.apply.chosen()) {
        c.apply.check();
        chosen.use = c.apply.dryRun() ? PrefixUse::Reads : PrefixUse::Creates;
        // Not wrapped in `done`: apply has a status of its own to return, kChanged when something
        // changed. The doctor below returns its own result in the same way.
        chosen.run = [&] { return c.apply.run(out); };
    } else if (c.prefixes.chosen()) {
        // The report is about the prefixes that are found, so none is opened or made current for
        // it, and runCommand leaves out the registry route as well.
        chosen.usesPrefix = false;
        chosen.run = [&] { return c.prefixes.run(out); };
    } else if (c.doctor.chosen()) {
        chosen.run = [&] { return c.doctor.run(out); };
    }
    return chosen;
}

// Which way the registry went once the command ran, whatever its outcome.
struct RouteReport {
    bool verbose;
    std::ostream& err;
    bool ran = false;
    // Printed from the destructor so that a normal return and each of the handled failures get the
    // line without repeating it. The object stands outside runCommand's second try block, so on a
    // failure the line comes after the error message and after the note about a removed prefix.
    ~RouteReport() {
        if (verbose && ran) {
            err << "kvtconfig: registry: " << RegistryRoute() << '\n';
        }
    }
};

// Parses, checks and runs one command; `prefix` null: on the current prefix.
int runCommand(const std::vector<std::string>& rest, const std::filesystem::path* prefix,
               std::ostream& out, std::ostream& err) {
    if (const auto answer = answerBeforeParsing(rest, out, err)) {
        return *answer;
    }
    CommandLine commandLine;
    try {
        // CLI11's parse for a vector expects the words in reverse and takes them from the back:
        // "alias list" is handed over as "list", "alias". It also changes the vector, hence the
        // copy.
        std::vector<std::string> reversed(rest.rbegin(), rest.rend());
        commandLine.app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        err << "kvtconfig: " << error.what() << "\n\"kvtconfig --help\" lists the commands.\n";
        return kUsage;
    }
    // Made after the parse, because `verbose` is copied and has its value only then.
    RouteReport route{commandLine.verbose, err};
    // Becomes true only when preparePrefix returns, so an error raised by that function removes
    // nothing.
    bool made = false;
    try {
        // Everything the arguments alone decide is checked before the prefix is looked at.
        const ChosenCommand command = chooseCommand(commandLine, out, err);
        if (prefix && command.usesPrefix) {
            made = preparePrefix(*prefix, command.use, err);
        }
        // Set before the run, so a command that fails halfway still reports its route, while one
        // refused earlier reports none.
        route.ran = command.usesPrefix;
        // Only an exception takes a newly made prefix away again. A status returned here, such as
        // kChanged from apply, keeps it.
        const int status = command.run();
        out.flush();
        return status;
    } catch (const CommandError& error) {
        // The handlers go from the specific to the general: a CommandError brings its own exit
        // status, an invalid alias name is always kRefused, and anything else derived from
        // std::exception is kFailed.
        err << "kvtconfig: " << messageToUtf8(error.what()) << '\n';
        return undoMade(made, error.code(), err);
    } catch (const EInvalidAliasName& error) {
        err << "kvtconfig: " << messageToUtf8(error.what()) << '\n';
        return undoMade(made, kRefused, err);
    } catch (const std::exception& error) {
        // The store's and the platform's messages name aliases in code page 1252.
        err << "kvtconfig: " << messageToUtf8(error.what()) << '\n';
        return undoMade(made, kFailed, err);
    }
}

} // namespace

// Without a path, preparePrefix is skipped: the caller must have made a prefix current before, and
// none is created or removed here, whatever the command.
int RunCommand(const std::vector<std::string>& rest, std::ostream& out, std::ostream& err) {
    return runCommand(rest, nullptr, out, err);
}

int RunCommandOnPrefix(const std::vector<std::string>& rest,
                       const std::optional<std::string>& prefix, std::ostream& out,
                       std::ostream& err) {
    // A local copy, because runCommand takes a pointer to the path, which has to stay valid until
    // the command has ended. The default is asked for only when no prefix was given.
    const fs::path root = prefix ? fs::path(*prefix) : WinePrefix::defaultPath();
    return runCommand(rest, &root, out, err);
}

} // namespace kvt::cli
