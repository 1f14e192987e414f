// The live path through the registry helper, against real Wine, while "wine cmd /c pause"
// holds the prefix's server: big batches, names the shell and cmd would read as syntax, and
// every value type byte for byte; and Wine's reg tool when the helper cannot start. One
// booted prefix and one running program serve every case (run as one test: "LiveHelperWine").
// Needs Debian's wine package; skipped without it unless KVT_REQUIRE_WINE is set. With
// WINEARCH=win32 (and Debian's wine32) the prefix is a 32-bit one.
#include "platform/codepage.h"
#include "platform/prefix.h"
#include "platform/registry/live_registry.h"
#include "platform/registry/registry_files.h"
#include "tests/interop/wine_shell.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::queryKey;
using test::runInPrefix;
using test::shellQuote;

const std::string kAliases = "HKCU\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases";

class LiveHelperWine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!test::haveWine()) {
            return;
        }
        char name[] = "/tmp/kvt-livehelper-XXXXXX";
        base = ::mkdtemp(name);
        prefix = base / "prefix";
        runInPrefix(prefix, "wineboot -i");
        test::waitForServer(prefix);
        // WINEARCH=win32 makes a 32-bit prefix, served by the 32-bit helper.
        is64Bit = WinePrefix::open(prefix)->is64Bit();
        helperName = registryHelperProgram(is64Bit).filename().string();
        program = std::make_unique<test::RunningWineProgram>(prefix);
        running = program->started();
    }
    static void TearDownTestSuite() {
        program.reset();
        if (!base.empty()) {
            runInPrefix(prefix, "wineserver -k");
            test::waitForServer(prefix);
            fs::remove_all(base);
        }
    }
    void SetUp() override {
        if (!test::haveWine()) {
            if (std::getenv("KVT_REQUIRE_WINE")) {
                FAIL() << "wine is not installed";
            }
            GTEST_SKIP() << "wine is not installed";
        }
        ASSERT_TRUE(running) << "wine cmd /c pause did not start";
    }

    struct Outcome {
        int status = -1;
        std::string out;
    };
    static Outcome kvtconfig(const std::string& args) {
        Outcome o;
        o.out = runInPrefix(prefix,
                            "'" KVT_BINARY "' --prefix " + shellQuote(prefix.string()) + " " + args,
                            &o.status);
        return o;
    }
    static std::set<std::string> listedNames() {
        std::set<std::string> names;
        std::istringstream lines(kvtconfig("alias list --user --names").out);
        for (std::string line; std::getline(lines, line);) {
            names.insert(line);
        }
        return names;
    }

    static inline fs::path base;
    static inline fs::path prefix;
    static inline std::unique_ptr<test::RunningWineProgram> program;
    static inline bool running = false;
    static inline bool is64Bit = true;
    static inline std::string helperName;
};

// Far past what one cmd line held: every alias lands, in one Wine run.
TEST_F(LiveHelperWine, TenThousandAliasesImportLive) {
    std::string text = "Windows Registry Editor Version 5.00\r\n";
    for (int i = 0; i < 10000; ++i) {
        text += "\r\n[HKEY_CURRENT_USER\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\"
                "Bulk " +
                std::to_string(i) + "]\r\n\"Path\"=\"C:\\\\Data\\\\bulk" + std::to_string(i) +
                ".mdb\"\r\n";
    }
    const fs::path file = base / "bulk.reg";
    std::ofstream(file, std::ios::binary) << text;

    const Outcome imported = kvtconfig("alias import " + shellQuote(file.string()));
    ASSERT_EQ(imported.status, 0) << imported.out;
    std::set<std::string> names = listedNames();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(names.count("Bulk " + std::to_string(i)), 1u) << "Bulk " << i;
    }
    EXPECT_EQ(queryKey(prefix, kAliases + "\\Bulk 9999").at("Path").second,
              "C:\\Data\\bulk9999.mdb")
        << "Wine's own view";
    ASSERT_EQ(runInPrefix(prefix, "wine reg delete " + shellQuote(kAliases) +
                                      " /f >/dev/null; "
                                      "echo $?"),
              "0\n");
}

// Names that cmd, the shell or a .reg file would read as syntax go through as they are.
TEST_F(LiveHelperWine, NamesWithAnyCharacterGoThroughUnchanged) {
    const std::string names[] = {
        "Sales & Orders",
        "100% %PATH%",
        "Say \"hi\"",
        "up^down",
        "a|b<c>d",
        "(x)!y",
        " lead and trail ",
        "semi;colon,comma=eq",
        "caf\xC3\xA9 \xE2\x82\xAC",
        "[brackets]",
    };
    for (const auto& utf8 : names) {
        const std::string quoted = shellQuote(utf8);
        Outcome r = kvtconfig("alias set " + quoted + " --user 'Path=C:\\Data\\" + "x%y&z\"^'");
        ASSERT_EQ(r.status, 0) << utf8 << ": " << r.out;
        EXPECT_EQ(listedNames().count(utf8), 1u) << utf8;
        if (utf8.find('\xC3') == std::string::npos) { // the console shows code page 437
            EXPECT_EQ(queryKey(prefix, kAliases + "\\" + utf8).at("Path").second,
                      "C:\\Data\\x%y&z\"^")
                << utf8;
        }
        r = kvtconfig("alias rename " + quoted + " " + shellQuote(utf8 + " 2") + " --user");
        ASSERT_EQ(r.status, 0) << utf8 << ": " << r.out;
        r = kvtconfig("alias delete " + shellQuote(utf8 + " 2") + " --user");
        ASSERT_EQ(r.status, 0) << utf8 << ": " << r.out;
        const std::set<std::string> left = listedNames();
        EXPECT_EQ(left.count(utf8) + left.count(utf8 + " 2"), 0u) << utf8;
    }
}

// Every type, including ones the reg tool has no name for, with data of any length and
// content, read back through Wine exactly as written.
TEST_F(LiveHelperWine, EveryValueTypeRoundTripsByteForByte) {
    auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    std::vector<uint8_t> big(200000);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>(i * 31);
    }
    const std::vector<regtext::Value> values = {
        {u"", 1, bytes(std::string("d\0e\0f\0\0\0", 8))},
        {u"sz odd length", 1, bytes(std::string("a\0b", 3))},
        {u"sz without terminator", 1, bytes(std::string("a\0b\0", 4))},
        {u"expand", 2, bytes(std::string("%\0P\0%\0\0\0", 8))},
        {u"binary", 3, bytes(std::string("\0\1\2\xff", 4))},
        {u"dword", 4, bytes(std::string("\x78\x56\x34\x12", 4))},
        {u"dword of three bytes", 4, bytes(std::string("\1\2\3", 3))},
        {u"big endian", 5, bytes(std::string("\x12\x34\x56\x78", 4))},
        {u"link", 6, bytes(std::string("\\\0R\0", 4))},
        {u"multi", 7, bytes(std::string("a\0\0\0b\0\0\0\0\0", 10))},
        {u"resource list", 8, bytes("xyz")},
        {u"qword", 11, bytes(std::string("\1\0\0\0\0\0\0\x80", 8))},
        {u"none, empty", 0, {}},
        {u"a type of its own", 0x12345, bytes(std::string("\0\0", 2))},
        {u"big", 3, big},
        {u"name & % \" ^ \u00c4\u20ac", 1, bytes(std::string("\0\0", 2))},
    };
    const Hive::Path key = {u"Software", u"KvtTypes", u"Sub & \"q\""};
    RegistryFiles files(prefix, is64Bit);
    ASSERT_EQ(files.accessNow(), RegistryAccess::Live);
    files.beginOperation();
    HiveFile& user = files.file(RegistryRoot::CurrentUser);
    user.prepare(key);
    for (const auto& v : values) {
        user.apply({RegistryChange::SetValue, key, {}, true, v});
    }
    ASSERT_NO_THROW(files.endOperation(true));
    EXPECT_EQ(files.route().find("(registry helper)") != std::string::npos, true) << files.route();

    files.beginOperation();
    user.prepare(key);
    std::shared_ptr<Hive> read = user.hive();
    Hive::Key* found = read->find(key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(read->values(found).size(), values.size());
    for (const auto& v : values) {
        const regtext::Value* back = read->value(found, v.name);
        ASSERT_NE(back, nullptr) << utf16ToCp1252(v.name);
        EXPECT_EQ(back->type, v.type) << utf16ToCp1252(v.name);
        EXPECT_TRUE(back->data == v.data) << utf16ToCp1252(v.name);
    }
    // Moved as a whole: every value keeps its type and bytes.
    const Hive::Path moved = {u"Software", u"KvtTypes", u"Moved ^"};
    user.apply({RegistryChange::MoveTree, key, moved, true, {}});
    ASSERT_NO_THROW(files.endOperation(true));
    files.beginOperation();
    user.prepare({u"Software", u"KvtTypes"});
    read = user.hive();
    EXPECT_EQ(read->find(key), nullptr);
    ASSERT_NE(read->find(moved), nullptr);
    EXPECT_TRUE(read->value(read->find(moved), u"big")->data == big);
    user.apply({RegistryChange::DeleteTree, {u"Software", u"KvtTypes"}, {}, true, {}});
    ASSERT_NO_THROW(files.endOperation(true));
    EXPECT_TRUE(queryKey(prefix, "HKCU\\Software\\KvtTypes\\Moved ^").empty());
}

// One run of the helper serves every operation of the process; when it is gone (someone
// ran "wineserver -k", or killed it), the next operation starts another and its change lands.
TEST_F(LiveHelperWine, AHelperThatEndedIsStartedAgain) {
    RegistryFiles files(prefix, is64Bit);
    HiveFile& user = files.file(RegistryRoot::CurrentUser);
    const Hive::Path key = {u"Software", u"KvtAgain"};
    const std::string killOurHelper = "for p in $(pgrep -f " + helperName +
                                      "); do "
                                      "tr '\\0' '\\n' </proc/$p/environ | grep -qx " +
                                      shellQuote("WINEPREFIX=" + prefix.string()) +
                                      " && kill -9 $p && echo killed; done; true";
    for (const char* value : {"first", "second"}) {
        files.beginOperation();
        user.prepare(key);
        std::vector<uint8_t> data;
        for (const char* c = value; *c; ++c) {
            data.insert(data.end(), {static_cast<uint8_t>(*c), 0});
        }
        data.insert(data.end(), {0, 0});
        user.apply({RegistryChange::SetValue, key, {}, true, {u"Step", 1, data}});
        ASSERT_NO_THROW(files.endOperation(true)) << value;
        EXPECT_EQ(queryKey(prefix, "HKCU\\Software\\KvtAgain").at("Step").second, value);
        EXPECT_NE(runInPrefix(prefix, killOurHelper).find("killed"), std::string::npos)
            << "the helper ran on after the operation";
    }
}

// Without the helper the reg tool still does the work, and the way says why.
TEST_F(LiveHelperWine, WithoutTheHelperTheRegToolIsUsedAndSaysWhy) {
    const char* old = std::getenv("KVT_REGISTRY_HELPER_DIR");
    const std::string saved = old ? old : "";
    ::setenv("KVT_REGISTRY_HELPER_DIR", (base / "no-helper-here").c_str(), 1);
    RegistryFiles files(prefix, is64Bit);
    files.beginOperation();
    HiveFile& user = files.file(RegistryRoot::CurrentUser);
    const Hive::Path key = {u"Software", u"KvtFallback"};
    user.prepare(key);
    user.apply({RegistryChange::SetValue, key, {}, true, {u"Path", 1, {'C', 0, ':', 0, 0, 0}}});
    EXPECT_NO_THROW(files.endOperation(true));
    old ? ::setenv("KVT_REGISTRY_HELPER_DIR", saved.c_str(), 1)
        : ::unsetenv("KVT_REGISTRY_HELPER_DIR");
    EXPECT_NE(files.route().find("(reg tool: the registry helper " +
                                 (base / "no-helper-here" / helperName).string() +
                                 " cannot be used"),
              std::string::npos)
        << files.route();
    EXPECT_EQ(queryKey(prefix, "HKCU\\Software\\KvtFallback").at("Path").second, "C:");
}

} // namespace
} // namespace kvt
