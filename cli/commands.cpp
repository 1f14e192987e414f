#include "cli/commands.h"

#include "cli/alias_commands.h"
#include "cli/alias_regfile.h"
#include "cli/setup_command.h"
#include "config/alias_store.h"
#include "platform/errors.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>
#include <set>

namespace kvt::cli {

SplitArguments SplitPrefixOption(int argc, const char* const* argv) {
    SplitArguments split;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--prefix") {
            if (i + 1 < argc) {
                split.prefix = argv[++i];
            } else {
                split.prefixMissingValue = true;
            }
        } else if (option.rfind("--prefix=", 0) == 0) {
            split.prefix = option.substr(9);
        } else if (option == "--choose-prefix") {
            split.choosePrefix = true;
        } else {
            break;
        }
    }
    for (; i < argc; ++i) {
        split.rest.emplace_back(argv[i]);
    }
    // "kvtconfig /setup --choose-prefix" as well: a window's first argument stays its mode.
    if (!IsCommand(split.rest)) {
        const auto end = std::remove(split.rest.begin(), split.rest.end(), "--choose-prefix");
        split.choosePrefix = split.choosePrefix || end != split.rest.end();
        split.rest.erase(end, split.rest.end());
    }
    return split;
}

bool IsCommand(const std::vector<std::string>& rest) {
    if (rest.empty()) {
        return false;
    }
    // A window's switches are Windows' ("/setup"), Qt's take one dash ("-style"): any other
    // first word is a command, or a mistyped one that deserves its message, not a window.
    const std::string& first = rest.front();
    return !first.empty() && first[0] != '/' && (first[0] != '-' || first.rfind("--", 0) == 0);
}

bool CommandUsesPrefix(const std::vector<std::string>& rest) {
    return !rest.empty() && rest.front() != "--help" && rest.front() != "-h" &&
           rest.front() != "--version";
}

bool CommandOnlyReads(const std::vector<std::string>& rest) {
    if (!CommandUsesPrefix(rest)) {
        return false;
    }
    if (rest.front() == "alias" && rest.size() > 1 &&
        (rest[1] == "list" || rest[1] == "show" || rest[1] == "export")) {
        return true;
    }
    return std::find(rest.begin(), rest.end(), "--dry-run") != rest.end();
}

std::string UsageText() {
    return R"(Usage: kvtconfig [--prefix DIR | --choose-prefix] [/setup]
       kvtconfig [--prefix DIR] alias COMMAND [ARGUMENTS]
       kvtconfig [--prefix DIR] setup --env NAME [OPTIONS]

Without a command, opens the alias configuration window (/setup: the compiler setup wizard).

Options:
  --prefix DIR    the Wine prefix to work on (default: WINEPREFIX, else ~/.wine)
  --choose-prefix for the windows: first ask which prefix to open, among those found
                  (~/.wine, Bottles, PlayOnLinux, Lutris) or any folder that is a prefix;
                  the choice is remembered in $XDG_CONFIG_HOME/kvtconfig/prefix
                  (~/.config/kvtconfig/prefix). Asks nothing when --prefix or WINEPREFIX
                  is given
  --help          print this text and exit
  --version       print the version and exit

Alias commands (--user: the current user's aliases, --global: those of all users):
  alias list [--user|--global|--all] [--json|--names]
                  the aliases with their scope and database path
  alias show NAME [--user|--global] [--json]
                  the eighteen settings of an alias
  alias set NAME [--user|--global] [--json] SETTING=VALUE...
                  changes settings, creating the alias when missing
  alias rename OLD NEW [--user|--global] [--json]
  alias delete NAME [--user|--global] [--json]
  alias export [NAME...] [--user|--global] [-o FILE]
                  writes the aliases as a .reg file (to standard output without -o)
  alias import FILE [--dry-run] [--json]
                  applies the alias keys of a .reg file, all or nothing

Compiler setup (NAME: "Delphi 2", "Delphi 3", "Delphi 4", "Delphi 5", "C++Builder 1",
"C++Builder 3" or "C++Builder 4"):
  setup --env NAME [--install|--remove] [--generate DIR] [--tools] [--no-demo]
        [--dry-run] [--yes] [--json]
                  prints what the wizard proposes and plans (files, registry values before
                  and after), then runs it with the wizard's log; --dry-run changes nothing,
                  --yes answers the run's questions with yes
  setup --undo [--dry-run] [--json]
                  puts back what the last setup run changed (its record is kept in the
                  prefix's kvtconfig/last-setup/); refuses, changing nothing, when a file or
                  value was changed since; --dry-run shows what it would put back

Exit status: 0 done, 1 failed, 2 usage error, 3 refused.
)";
}

namespace {

struct ScopeOptions {
    bool user = false;
    bool global = false;
    bool all = false;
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

void addScope(CLI::App* command, ScopeOptions& scope, bool withAll) {
    auto* user = command->add_flag("--user", scope.user, "the current user's aliases");
    auto* global = command->add_flag("--global", scope.global, "the aliases of all users");
    user->excludes(global);
    if (withAll) {
        auto* all = command->add_flag("--all", scope.all, "both");
        all->excludes(user)->excludes(global);
    }
}

} // namespace

int RunCommand(const std::vector<std::string>& rest, std::ostream& out, std::ostream& err) {
    if (rest.empty() || rest.front() == "--help" || rest.front() == "-h") {
        out << UsageText();
        return kDone;
    }
    if (rest.front() == "--version") {
        out << "kvtconfig " << KVT_VERSION << '\n';
        return kDone;
    }
    // Mistyped commands are named, with the ones there are.
    const auto unknown = [&](const std::string& what, const std::string& word, const char* known) {
        err << "kvtconfig: unknown " << what << " \"" << word << "\": " << known
            << ".\n\"kvtconfig --help\" lists the commands.\n";
        return kUsage;
    };
    if (rest.front() != "alias" && rest.front() != "setup") {
        return unknown("command", rest.front(), "the commands are alias and setup");
    }
    if (rest.front() == "alias" && rest.size() > 1 && rest[1].rfind("-", 0) != 0) {
        static const std::set<std::string> aliasCommands = {"list",   "show",   "set",   "rename",
                                                            "delete", "export", "import"};
        if (!aliasCommands.count(rest[1])) {
            return unknown("alias command", rest[1],
                           "they are list, show, set, rename, delete, export and import");
        }
    }
    CLI::App app("kvtconfig", "kvtconfig");
    app.set_help_flag();
    app.require_subcommand(1);
    CLI::App* alias = app.add_subcommand("alias", "alias commands");
    alias->set_help_flag();
    alias->require_subcommand(1);

    ScopeOptions scope;
    bool json = false, names = false, dryRun = false;
    std::string name, newName, file;
    std::vector<std::string> assignments, exportNames;
    std::string output;

    auto* list = alias->add_subcommand("list");
    addScope(list, scope, true);
    list->add_flag("--json", json)->excludes(list->add_flag("--names", names));

    auto* show = alias->add_subcommand("show");
    show->add_option("NAME", name)->required();
    addScope(show, scope, false);
    show->add_flag("--json", json);

    auto* set = alias->add_subcommand("set");
    set->add_option("NAME", name)->required();
    set->add_option("SETTING=VALUE", assignments)->required();
    addScope(set, scope, false);
    set->add_flag("--json", json);

    auto* rename = alias->add_subcommand("rename");
    rename->add_option("OLD", name)->required();
    rename->add_option("NEW", newName)->required();
    addScope(rename, scope, false);
    rename->add_flag("--json", json);

    auto* remove = alias->add_subcommand("delete");
    remove->add_option("NAME", name)->required();
    addScope(remove, scope, false);
    remove->add_flag("--json", json);

    auto* exporting = alias->add_subcommand("export");
    exporting->add_option("NAME", exportNames);
    addScope(exporting, scope, false);
    exporting->add_option("-o,--output", output);

    auto* importing = alias->add_subcommand("import");
    importing->add_option("FILE", file)->required();
    importing->add_flag("--dry-run", dryRun);
    importing->add_flag("--json", json);

    for (CLI::App* command : {list, show, set, rename, remove, exporting, importing}) {
        command->set_help_flag();
    }

    SetupCommandOptions setupOptions;
    std::string generateFolder;
    CLI::App* setup = app.add_subcommand("setup", "compiler setup");
    setup->set_help_flag();
    auto* env = setup->add_option("--env", setupOptions.environment);
    auto* install = setup->add_flag("--install", setupOptions.install);
    auto* removeDesign = setup->add_flag("--remove", setupOptions.remove);
    install->excludes(removeDesign);
    auto* generate = setup->add_option("--generate", generateFolder);
    auto* tools = setup->add_flag("--tools", setupOptions.tools);
    auto* noDemo = setup->add_flag("--no-demo", setupOptions.noDemo);
    setup->add_flag("--dry-run", setupOptions.dryRun);
    auto* yes = setup->add_flag("--yes", setupOptions.yes);
    setup->add_flag("--json", setupOptions.json);
    // An undo takes back what the record says: nothing about the run may be chosen.
    auto* undo = setup->add_flag("--undo", setupOptions.undo);
    for (CLI::Option* option : {env, install, removeDesign, generate, tools, noDemo, yes}) {
        undo->excludes(option);
    }

    try {
        std::vector<std::string> reversed(rest.rbegin(), rest.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        err << "kvtconfig: " << error.what() << "\n\"kvtconfig --help\" lists the commands.\n";
        return kUsage;
    }

    try {
        if (*setup) {
            if (!setupOptions.undo && !*env) {
                throw CommandError(kUsage, "setup needs --env NAME (or --undo).");
            }
            if (*generate) {
                setupOptions.generateFolder = FromArgument(generateFolder, "The folder");
            }
            SetupCommand(setupOptions, out, err);
        } else if (*list) {
            ListCommand(RootsOf(scope.root()), json, names, out);
        } else if (*show) {
            ShowCommand(FromArgument(name, "The alias name"), scope.root(), json, out);
        } else if (*set) {
            SetCommand(FromArgument(name, "The alias name"), scope.root(), assignments, json, out);
        } else if (*rename) {
            RenameCommand(FromArgument(name, "The alias name"),
                          FromArgument(newName, "The alias name"), scope.root(), json, out);
        } else if (*remove) {
            DeleteCommand(FromArgument(name, "The alias name"), scope.root(), json, out);
        } else if (*exporting) {
            std::vector<std::string> converted;
            for (const auto& each : exportNames) {
                converted.push_back(FromArgument(each, "The alias name"));
            }
            ExportCommand(
                converted, RootsOf(scope.root()),
                output.empty() ? std::nullopt : std::optional<std::filesystem::path>(output), out);
        } else if (*importing) {
            ImportCommand(file, dryRun, json, out);
        }
        out.flush();
        return kDone;
    } catch (const CommandError& error) {
        err << "kvtconfig: " << error.what() << '\n';
        return error.code();
    } catch (const EInvalidAliasName& error) {
        err << "kvtconfig: " << error.what() << '\n';
        return kRefused;
    } catch (const std::exception& error) {
        err << "kvtconfig: " << error.what() << '\n';
        return kFailed;
    }
}

} // namespace kvt::cli
