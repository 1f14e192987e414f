/*
 * Feeds command lines to ModeFromCommandLine and checks which of the two modes each one gives. The
 * table shows the rule: the first argument must be `/setup` as a whole, in upper or lower case,
 * and anything else means alias configuration.
 */
#include "app/mode.h"

#include "platform/command_line.h"

#include <gtest/gtest.h>
#include <vector>

namespace kvt {
namespace {

TEST(ModeFromCommandLine, OnlyTheFirstArgumentCounts) {
    struct Case {
        std::vector<const char*> args;
        ProgramMode want;
    } cases[] = {
        {{}, ProgramMode::AliasConfiguration},
        {{"/setup"}, ProgramMode::Setup},
        {{"/SETUP"}, ProgramMode::Setup},
        {{"/SeTuP"}, ProgramMode::Setup},
        {{"/setup", "more", "args"}, ProgramMode::Setup},
        {{"x", "/setup"}, ProgramMode::AliasConfiguration},
        {{"setup"}, ProgramMode::AliasConfiguration},
        {{"-setup"}, ProgramMode::AliasConfiguration},
        {{"/setup:"}, ProgramMode::AliasConfiguration},
        {{"/setup.exe"}, ProgramMode::AliasConfiguration},
        {{"/setup "}, ProgramMode::AliasConfiguration}, // quoted with a trailing blank
        {{""}, ProgramMode::AliasConfiguration},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"kvtconfig"};
        // The program's name goes in front, so the arguments start at 1 and ParamCount leaves it
        // out.
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        setCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(ModeFromCommandLine(), c.want) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(ParamCount(), static_cast<int>(c.args.size()));
    }
    // Still the last case's command line, with one empty argument: index 5 is past its end and
    // gives an empty string.
    EXPECT_EQ(ParamStr(5), "");
    EXPECT_EQ(ParamStr(0), "kvtconfig");
}

} // namespace
} // namespace kvt
