// The command table against what is written beside the program: the man page and the shell's
// completion, which would otherwise fall behind a new command or option.
#include "cli/commands.h"
#include "tests/support/test_env.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace kvt::cli {
namespace {

// The options a synopsis names ("[--user|--global] [-o FILE | --json]").
std::set<std::string> optionsOf(const std::string& synopsis) {
    std::set<std::string> options;
    const std::regex option(R"((^|[\s\[|])(--?[a-z][a-z-]*))");
    for (std::sregex_iterator it(synopsis.begin(), synopsis.end(), option), end; it != end; ++it) {
        options.insert((*it)[2]);
    }
    return options;
}

// Every command and option that --help names, or the command table holds, is in the man page.
TEST(KvtconfigManPage, CoversEverythingHelpNames) {
    const std::string help = UsageText();
    const std::string page = test::slurp(KVT_SOURCE_DIR "/docs/kvtconfig.1");
    std::set<std::string> words = optionsOf(help);
    const std::regex command(R"(alias ([a-z]+))");
    for (std::sregex_iterator it(help.begin(), help.end(), command), end; it != end; ++it) {
        words.insert((*it)[1]);
    }
    for (const CommandEntry& entry : Commands()) {
        words.insert(entry.group);
        if (*entry.name) {
            words.insert(entry.name);
        }
        words.merge(optionsOf(entry.synopsis));
    }
    ASSERT_GT(words.size(), 10u) << help;
    for (const std::string& word : words) {
        std::string escaped; // the page writes a hyphen as \-
        for (char c : word) {
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        EXPECT_NE(page.find(escaped), std::string::npos) << word << " is not in the man page";
    }
}

// What the installed completion offers after `typed` (the words after "kvtconfig", the last
// one being completed), run in bash with bash-completion's two helpers reduced to what the
// script needs of them.
std::set<std::string> completions(const std::vector<std::string>& typed) {
    std::string words = "kvtconfig";
    for (const std::string& word : typed) {
        words += " '" + word + "'";
    }
    const std::string script =
        "_init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; "
        "cur=${words[cword]}; prev=${words[cword-1]}; }\n"
        "_filedir() { :; }\n"
        "source '" KVT_SOURCE_DIR "/dist/bash-completion/kvtconfig'\n"
        "COMP_WORDS=(" +
        words + ")\nCOMP_CWORD=" + std::to_string(typed.size()) +
        "\n_kvtconfig\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const std::string file = testing::TempDir() + "kvt-completion.bash";
    FILE* out = std::fopen(file.c_str(), "w");
    std::fputs(script.c_str(), out);
    std::fclose(out);
    FILE* pipe = popen(("bash '" + file + "'").c_str(), "r");
    std::string text;
    std::array<char, 4096> buffer;
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        text.append(buffer.data(), got);
    }
    pclose(pipe);
    std::set<std::string> offered;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            offered.insert(line);
        }
    }
    return offered;
}

// The completion offers every command of the table, and every option of each command's
// synopsis once a dash is typed.
TEST(BashCompletion, OffersEveryCommandAndOption) {
    const std::set<std::string> first = completions({""});
    std::map<std::vector<std::string>, std::set<std::string>> optionsAfter;
    for (const CommandEntry& entry : Commands()) {
        EXPECT_TRUE(first.count(entry.group)) << entry.group << " is not offered first";
        std::vector<std::string> command{entry.group};
        if (*entry.name) {
            EXPECT_TRUE(completions({entry.group, ""}).count(entry.name))
                << entry.group << " " << entry.name << " is not offered";
            command.push_back(entry.name);
        }
        optionsAfter[command].merge(optionsOf(entry.synopsis));
    }
    for (const auto& [command, options] : optionsAfter) {
        std::vector<std::string> typed = command;
        typed.push_back("-");
        const std::set<std::string> offered = completions(typed);
        for (const std::string& option : options) {
            EXPECT_TRUE(offered.count(option)) << option << " is not offered after " << command[0]
                                               << " " << (command.size() > 2 ? command[1] : "");
        }
    }
}

} // namespace
} // namespace kvt::cli
