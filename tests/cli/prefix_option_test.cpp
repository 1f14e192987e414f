// The prefix options in front of a command or a window, as main() takes them apart.
#include "cli/commands.h"

#include <gtest/gtest.h>

namespace kvt::cli {
namespace {

TEST(PrefixOptions, SplitFromTheRestInEitherOrder) {
    const struct {
        std::vector<const char*> argv;
        std::optional<std::string> prefix;
        bool choose;
        std::vector<std::string> rest;
    } cases[] = {
        {{"kvtconfig"}, std::nullopt, false, {}},
        {{"kvtconfig", "--choose-prefix"}, std::nullopt, true, {}},
        {{"kvtconfig", "--choose-prefix", "/setup"}, std::nullopt, true, {"/setup"}},
        {{"kvtconfig", "/setup", "--choose-prefix"}, std::nullopt, true, {"/setup"}},
        {{"kvtconfig", "/SETUP", "--choose-prefix"}, std::nullopt, true, {"/SETUP"}},
        {{"kvtconfig", "--prefix", "/p", "--choose-prefix"}, "/p", true, {}},
        {{"kvtconfig", "--choose-prefix", "--prefix=/p", "/setup"}, "/p", true, {"/setup"}},
        {{"kvtconfig", "--prefix", "/p", "alias", "list"}, "/p", false, {"alias", "list"}},
        // A command keeps its arguments as given; a leading --choose-prefix is refused by main.
        {{"kvtconfig", "--choose-prefix", "alias", "list"}, std::nullopt, true, {"alias", "list"}},
        // -v before a command reaches the command; before a window it stays first.
        {{"kvtconfig", "-v", "alias", "list"}, std::nullopt, false, {"alias", "list", "-v"}},
        {{"kvtconfig", "--verbose", "--prefix", "/p", "alias", "show", "--", "-x"},
         "/p",
         false,
         {"alias", "show", "--verbose", "--", "-x"}},
        {{"kvtconfig", "-v", "/setup"}, std::nullopt, false, {"-v", "/setup"}},
        {{"kvtconfig", "alias", "show", "--choose-prefix"},
         std::nullopt,
         false,
         {"alias", "show", "--choose-prefix"}},
        // --prefix after the command too, but not after the "--" that ends its options.
        {{"kvtconfig", "alias", "list", "--prefix", "/p", "--json"},
         "/p",
         false,
         {"alias", "list", "--json"}},
        {{"kvtconfig", "alias", "show", "x", "--prefix=/p"}, "/p", false, {"alias", "show", "x"}},
        {{"kvtconfig", "-v", "doctor", "--prefix", "/p"}, "/p", false, {"doctor", "-v"}},
        {{"kvtconfig", "alias", "show", "--", "--prefix", "/p"},
         std::nullopt,
         false,
         {"alias", "show", "--", "--prefix", "/p"}},
        {{"kvtconfig", "/setup", "--prefix", "/p"}, "/p", false, {"/setup"}},
    };
    for (const auto& c : cases) {
        const SplitArguments split =
            SplitPrefixOption(static_cast<int>(c.argv.size()), c.argv.data());
        std::string line;
        for (const char* arg : c.argv) {
            line += std::string(arg) + " ";
        }
        EXPECT_EQ(split.prefix, c.prefix) << line;
        EXPECT_EQ(split.choosePrefix, c.choose) << line;
        EXPECT_EQ(split.rest, c.rest) << line;
        EXPECT_FALSE(split.prefixMissingValue) << line;
    }
    const char* missing[] = {"kvtconfig", "--choose-prefix", "--prefix"};
    EXPECT_TRUE(SplitPrefixOption(3, missing).prefixMissingValue);
    const char* missingAfter[] = {"kvtconfig", "alias", "list", "--prefix"};
    EXPECT_TRUE(SplitPrefixOption(4, missingAfter).prefixMissingValue);
}

} // namespace
} // namespace kvt::cli
