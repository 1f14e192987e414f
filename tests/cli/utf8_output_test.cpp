// What a command prints reaches the terminal in UTF-8, a line at a time, wherever its writes
// split the text.
#include "cli/utf8_output.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace kvt::cli {
namespace {

TEST(Utf8Output, LinesOfEitherEncodingArriveInUtf8) {
    const struct {
        const char* what;
        std::vector<std::string> writes;
        std::string out;
    } cases[] = {
        {"ASCII lines", {"one\n", "two\n"}, "one\ntwo\n"},
        {"a 1252 letter", {"Caf\xE9\n"}, "Caf\xC3\xA9\n"},
        {"a UTF-8 letter split between writes", {"/tmp/\xC3", "\xBC/x\n"}, "/tmp/\xC3\xBC/x\n"},
        {"a line without a break, at the end", {"Caf", "\xE9"}, "Caf\xC3\xA9"},
        {"both in one line", {"Caf\xE9 in /tmp/\xC3\xBC\n"}, "Caf\xC3\xA9 in /tmp/\xC3\xBC\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream target;
        {
            Utf8Output out(target);
            for (const std::string& write : c.writes) {
                out << write;
            }
        }
        EXPECT_EQ(target.str(), c.out) << c.what;
    }
    // A whole line is passed on when it ends, a flush passes on the rest.
    std::ostringstream target;
    Utf8Output out(target);
    out << "done\npart";
    EXPECT_EQ(target.str(), "done\n");
    out << std::flush;
    EXPECT_EQ(target.str(), "done\npart");
}

TEST(Utf8Output, JsonStringsAreMadeUtf8) {
    std::ostringstream target;
    PrintJson(target, nlohmann::json{{"path", "C:\\B\xFC"
                                              "cher"},
                                     {"list", {"Caf\xE9", 1}}});
    const auto back = nlohmann::json::parse(target.str());
    EXPECT_EQ(back["path"], "C:\\B\xC3\xBC"
                            "cher");
    EXPECT_EQ(back["list"][0], "Caf\xC3\xA9");
    EXPECT_EQ(back["list"][1], 1);
}

} // namespace
} // namespace kvt::cli
