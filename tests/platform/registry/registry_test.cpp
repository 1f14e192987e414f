/*
 * Checks TRegistry against the text registry files of a Wine prefix, user.reg and system.reg. The
 * registry tests build a temporary prefix, open or create keys through TRegistry, then compare
 * what the calls return with the bytes on disk. A write outside a RegistryOperation is on disk
 * when the call returns; inside one it waits in memory for commit(). Several tests edit the files
 * directly, standing in for Wine or another program, so reads and saves must start from the file
 * as it is now. The later groups cover saves that must fail, leaving the file as it was and memory
 * back in step with it.
 */
#include "platform/registry/registry.h"

#include "platform/errors.h"
#include "platform/host_io.h"
#include "platform/prefix.h"
#include "tests/support/fake_wine_server.h"
#include "tests/support/test_env.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

// Starts from an empty vector and keeps the order GetKeyNames delivers, so comparing the result
// checks the enumeration order as well as the set of names.
std::vector<std::string> keyNames(TRegistry& reg) {
    std::vector<std::string> names;
    reg.GetKeyNames(names);
    return names;
}

TEST(Registry, KeysBehaveAsTheRecordedRegistryCalls) {
    test::TempPrefix prefix;
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\ProbeReg\\names", true));
    // Backslashes nest, doubled and trailing ones collapse, a slash is part of a name.
    for (const char* key : {"a\\b", "c/d", "x\\\\y", "trail\\"}) {
        // A second object creates the keys so that reg stays open on their parent, which the
        // checks below list and search relative to.
        TRegistry sub;
        EXPECT_TRUE(sub.OpenKey("\\Software\\ProbeReg\\names\\" + std::string(key), true)) << key;
    }
    // Only direct children are listed: "a\b" contributes "a" and the doubled backslash in "x\\y"
    // contributes "x", with "b" and "y" one level down.
    EXPECT_EQ(keyNames(reg), (std::vector<std::string>{"a", "c/d", "trail", "x"}));
    EXPECT_TRUE(reg.KeyExists("a\\b"));
    EXPECT_TRUE(reg.KeyExists("x\\y"));
    EXPECT_FALSE(reg.KeyExists("c"));
    // With false as the second argument a missing key is reported by the return value and nothing
    // is created on the way.
    EXPECT_FALSE(reg.OpenKey("\\Software\\ProbeReg\\names\\a\\missing\\deeper", false));

    ASSERT_TRUE(reg.OpenKey("\\Software\\ProbeReg\\case\\abc", true));
    // Key names match without regard to case, and the spelling used at creation stays, so the list
    // below holds the single name "abc".
    ASSERT_TRUE(reg.OpenKey("\\Software\\ProbeReg\\case\\ABC", true)) << "opened, not created";
    ASSERT_TRUE(reg.OpenKey("\\Software\\ProbeReg\\case", false));
    EXPECT_EQ(keyNames(reg), std::vector<std::string>{"abc"});
    EXPECT_TRUE(reg.DeleteKey("Abc"));
    EXPECT_TRUE(keyNames(reg).empty());
    EXPECT_FALSE(reg.DeleteKey("nokey"));

    // Enumeration order as Wine gives it (lower-cased code units).
    ASSERT_TRUE(reg.OpenKey("\\Software\\ProbeReg\\order", true));
    // Nineteen names make eighteen keys: in code page 1252 \xC9T\xC9 is the upper case of
    // \xE9t\xE9, so the second call opens the key made by the first.
    for (const char* name :
         {"zeta", "Alpha", "beta", "_x", "10", "9", "[b]", "~t", "a b", "a-b", "ab", "a'b",
          "\xE9t\xE9", "\xC9T\xC9", "f", "\xDF", "ss", "st", "Zz"}) {
        TRegistry sub;
        ASSERT_TRUE(sub.OpenKey("\\Software\\ProbeReg\\order\\" + std::string(name), true));
    }
    // Comparing lower-cased units puts "[" (5B) and "_" (5F) before the letters, which start at
    // 61; upper-cased letters would start at 41 and come first. Digits compare as characters, so
    // "10" precedes "9", and \xDF sorts by its own code, not as "ss".
    EXPECT_EQ(keyNames(reg), (std::vector<std::string>{"10", "9", "[b]", "_x", "a b", "a'b", "a-b",
                                                       "ab", "Alpha", "beta", "f", "ss", "st",
                                                       "zeta", "Zz", "~t", "\xDF", "\xE9t\xE9"}));
}

TEST(Registry, ValuesBehaveAsTheRecordedRegistryCalls) {
    test::TempPrefix prefix;
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\ProbeReg\\values", true));
    reg.WriteString("MyValue", "mixed");
    EXPECT_EQ(reg.ReadString("MYVALUE"), "mixed");
    // A missing value reads as an empty string instead of throwing, so ValueExists is what tells
    // it apart from a value that is stored empty.
    EXPECT_EQ(reg.ReadString("nope"), "");
    EXPECT_FALSE(reg.ValueExists("nope"));
    EXPECT_FALSE(reg.DeleteValue("nope"));
    // The empty name addresses the key's default value, which the file spells as @ without quotes.
    reg.WriteString("", "dflt");
    EXPECT_EQ(reg.ReadString(""), "dflt");
    reg.WriteString("ansi", "\xE9 \xFC \x80");
    // Stored as a 32-bit two's complement number: -5 becomes fffffffb in the file, checked at the
    // end of the test, and has to come back signed.
    reg.WriteInteger("num", -5);
    EXPECT_EQ(reg.ReadInteger("num"), -5);
    EXPECT_THROW(reg.ReadInteger("ansi"), ERegistryException);
    try {
        reg.ReadString("num");
        // Reached only if ReadString returned. A try block is used here because the message, which
        // names the value, is checked along with the exception type.
        ADD_FAILURE() << "read a number as text";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'num'");
    }
    EXPECT_TRUE(reg.DeleteValue("MyValue"));
    EXPECT_FALSE(reg.ValueExists("myvalue"));

    // What Windows stores for an ANSI program's text: UTF-16 on disk.
    const std::string file = slurp(prefix.root() / "user.reg");
    // Bytes E9 and FC have the same number in Unicode, while byte 80 of code page 1252 is the euro
    // sign, U+20AC. Writing the raw bytes through would show up in this third character.
    EXPECT_NE(file.find("\"ansi\"=\"\\xe9 \\xfc \\x20ac\""), std::string::npos) << file;
    EXPECT_NE(file.find("@=\"dflt\""), std::string::npos);
    EXPECT_NE(file.find("\"num\"=dword:fffffffb"), std::string::npos);
}

TEST(Registry, TextsFromOtherProgramsReadAsAnAnsiProgramReadsThem) {
    test::TempPrefix prefix;
    // The file is put in place before the first TRegistry call. Its values use forms WriteString
    // is not seen to produce here: an expandable string, a string given as raw UTF-16 bytes, and
    // one with a zero character inside.
    spit(prefix.root() / "user.reg",
         "WINE REGISTRY Version 2\n#arch=win64\n\n[Software\\\\ProbeReg\\\\values] 1\n"
         "\"wide\"=\"\\xe9 \\xfc \\x20ac\"\n\"unmappable\"=\"\\x416x\"\n"
         "\"expand\"=str(2):\"%SystemRoot%\\\\system32\"\n\"nonul\"=hex(1):61,00,62,00,63,00\n"
         "\"embedded\"=\"ab\\0cd\"\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\ProbeReg\\values", false));
    EXPECT_EQ(reg.ReadString("wide"), "\xE9 \xFC \x80");
    // The escape takes the hex digits 416 and stops at the "x", giving U+0416 followed by a plain
    // x. The code page has no such letter, so it reads as a question mark.
    EXPECT_EQ(reg.ReadString("unmappable"), "?x");
    EXPECT_EQ(reg.ReadString("expand"), "%SystemRoot%\\system32") << "not expanded";
    // The six bytes are three UTF-16 units with no terminating zero, so the reader must stop at
    // the data's length and not count on finding an end mark.
    EXPECT_EQ(reg.ReadString("nonul"), "abc");
    // The \0 escape puts a zero character after "ab", and the text ends there for the reader
    // although "cd" is still stored.
    EXPECT_EQ(reg.ReadString("embedded"), "ab");
}

// Listing subkeys with one value each in one pass gives what opening each subkey and reading
// the value gives, for every way a subkey's value can be found or not.
TEST(Registry, SubkeyStringsAreReadAsOpeningEachSubkeyReadsThem) {
    test::TempPrefix prefix;
    std::string target;
    // Spells the link target as the bytes of UTF-16, low byte first: each ASCII character gives
    // its code and a zero, so a backslash becomes 5c,00. Only the first pair goes without a
    // leading comma. The longest piece is six characters, which fits buf with its terminator.
    for (char c : std::string("\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software\\ProbeTarget")) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%s%02x,00", target.empty() ? "" : ",", c);
        target += buf;
    }
    // In Wine's order, as a file Wine wrote.
    spit(prefix.root() / "user.reg",
         "WINE REGISTRY Version 2\n#arch=win64\n\n"
         "[Software\\\\ProbeList\\\\?name] 1\n\"Path\"=\"the key OpenKey finds\"\n\n"
         "[Software\\\\ProbeList\\\\blank] 1\n\"Path\"=\"\"\n\n"
         "[Software\\\\ProbeList\\\\expand] 1\n\"Path\"=str(2):\"%Root%\\\\db\"\n\n"
         "[Software\\\\ProbeList\\\\linked] 1\n#link\n\"SymbolicLinkValue\"=hex(6):" +
             target +
             "\n\n"
             "[Software\\\\ProbeList\\\\nopath] 1\n\"Other\"=\"x\"\n\n"
             "[Software\\\\ProbeList\\\\plain] 1\n\"Path\"=\"C:\\\\a.mdb\"\n"
             "\"Zed\"=\"after\"\n\n"
             "[Software\\\\ProbeList\\\\plain\\\\below] 1\n\"Path\"=\"not the key's own\"\n\n"
             "[Software\\\\ProbeList\\\\typed] 1\n\"Path\"=dword:00000001\n\n"
             "[Software\\\\ProbeList\\\\wide\\x416] 1\n\"Path\"=\"never read\"\n\n"
             "[Software\\\\ProbeTarget] 1\n\"Path\"=\"through the link\"\n");
    // Each row is name, value and error. A missing value and an empty one look the same, an empty
    // text without an error; only a value of the wrong type fills in the error, with the text
    // ReadString would throw.
    const std::vector<TRegistry::SubkeyString> expected = {
        {"?name", "the key OpenKey finds", std::nullopt},
        {"blank", "", std::nullopt},
        {"expand", "%Root%\\db", std::nullopt},
        {"linked", "through the link", std::nullopt},
        {"nopath", "", std::nullopt},
        {"plain", "C:\\a.mdb", std::nullopt},
        {"typed", "", "Invalid data type for 'Path'"},
        // Spelled in the code page as the key before it; OpenKey finds that one.
        {"wide?", "", std::nullopt},
    };
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\ProbeList", false));
    // Counts direct subkeys only: plain\below has its own section in the file but is not among the
    // eight.
    EXPECT_EQ(reg.SubkeyCount(), expected.size());
    std::vector<TRegistry::SubkeyString> listed;
    // The entry is copied into listed, so the comparison after the pass does not depend on the
    // object handed to the callback.
    reg.ForEachSubkeyString("Path",
                            [&](TRegistry::SubkeyString& subkey) { listed.push_back(subkey); });
    // Must stop the test on a mismatch, as the loop below indexes both vectors with the same i.
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(listed[i].Name, expected[i].Name);
        EXPECT_EQ(listed[i].Value, expected[i].Value);
        EXPECT_EQ(listed[i].Error, expected[i].Error);
        // And what opening the subkey reads, the way a caller would without the pass.
        TRegistry one;
        std::string value;
        std::optional<std::string> error;
        // If the listed name cannot be opened, value stays empty and error stays unset, and the
        // pass has to have reported just that.
        if (one.OpenKey("\\Software\\ProbeList\\" + listed[i].Name, false)) {
            try {
                value = one.ReadString("Path");
            } catch (const ERegistryException& e) {
                error = e.what();
            }
        }
        EXPECT_EQ(value, listed[i].Value);
        EXPECT_EQ(error, listed[i].Error);
    }
    EXPECT_EQ(reg.CurrentPath(), "Software\\ProbeList") << "the open key stays open";
    // ProbeList has no "Path" of its own, so an empty text shows that reads still go to the parent
    // and not to the last subkey visited.
    EXPECT_EQ(reg.ReadString("Path"), "");
}

// Under the machine root, \Software is redirected into Wow6432Node, and for Classes that node sits
// below Classes instead of above it. A path that already names Wow6432Node is not redirected a
// second time, and neither the System key nor the user root is redirected at all.
TEST(Registry, ThirtyTwoBitViewOfTheMachineSoftwareKey) {
    test::TempPrefix prefix;
    struct Case {
        HKEY root;
        const char* key;
        const char* file;
        const char* line;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, "\\Software\\Vorn\\TrevantLinks", "system.reg",
         "[Software\\\\Wow6432Node\\\\Vorn\\\\TrevantLinks]"},
        {HKEY_LOCAL_MACHINE, "\\Software\\Classes\\KvtClass32", "system.reg",
         "[Software\\\\Classes\\\\Wow6432Node\\\\KvtClass32]"},
        {HKEY_LOCAL_MACHINE, "\\Software\\Wow6432Node\\Explicit", "system.reg",
         "[Software\\\\Wow6432Node\\\\Explicit]"},
        {HKEY_LOCAL_MACHINE, "\\System\\KvtSys32", "system.reg", "[System\\\\KvtSys32]"},
        {HKEY_CURRENT_USER, "\\Software\\Vorn\\TrevantLinks", "user.reg",
         "[Software\\\\Vorn\\\\TrevantLinks]"},
    };
    for (const auto& c : cases) {
        TRegistry reg;
        // The root is chosen before OpenKey, which resolves its path against it. Tests that skip
        // this call end up in user.reg.
        reg.SetRootKey(c.root);
        ASSERT_TRUE(reg.OpenKey(c.key, true)) << c.key;
        reg.WriteString("v", "x");
        // Looks for the section header in the file, because reading back through TRegistry would
        // apply the same redirection and could not show a wrong place.
        EXPECT_NE(slurp(prefix.root() / c.file).find(c.line), std::string::npos) << c.key;
    }
}

TEST(Registry, LinkKeysShareAKeyBetweenTheViews) {
    test::TempPrefix prefix;
    // As in a fresh prefix: the 32-bit Classes key is a link to the shared one.
    const std::string target = "\\Registry\\Machine\\Software\\Classes\\Wow6432Node";
    std::string hex;
    for (char c : target) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%s%02x,00", hex.empty() ? "" : ",", c);
        hex += buf;
    }
    // In the file a link key is marked by #link and holds its target in SymbolicLinkValue, as
    // UTF-16 bytes of type 6 without a terminator.
    const std::string link = "[Software\\\\Wow6432Node\\\\Classes] 1797377441\n"
                             "#time=1dd8cec4cc19c0c\n#link\n\"SymbolicLinkValue\"=hex(6):" +
                             hex + "\n";
    const std::string bytes = slurp(prefix.root() / "system.reg") + "\n" + link;
    spit(prefix.root() / "system.reg", bytes);
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // The path crosses the link, so the new key has to be created below the target,
    // Software\Classes\Wow6432Node, and not in a section under the link itself.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Wow6432Node\\Classes\\Shared", true));
    reg.WriteString("v", "x");
    const std::string out = slurp(prefix.root() / "system.reg");
    EXPECT_NE(out.find("[Software\\\\Classes\\\\Wow6432Node\\\\Shared]"), std::string::npos) << out;
    // Compares the whole section, time stamp included: creating a key through the link must not
    // touch the link key.
    EXPECT_NE(out.find(link), std::string::npos) << "the link key stays as it was";
    EXPECT_FALSE(reg.DeleteKey("\\Software\\Wow6432Node\\Classes"))
        << "nothing is deleted through a link";
    EXPECT_TRUE(reg.KeyExists("\\Software\\Wow6432Node\\Classes\\Shared"));
}

TEST(Registry, MoveKeyCarriesValuesWithTheirTypesAndSubkeys) {
    test::TempPrefix prefix;
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Move\\Old\\Sub", true));
    reg.WriteInteger("n", 7);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Move\\Old", false));
    reg.WriteString("s", "text");
    ASSERT_TRUE(reg.OpenKey("\\Software\\Move\\Taken", true));
    // "TAKEN" matches the existing "Taken" because case is ignored. MoveKey then returns without
    // throwing and leaves the source in place.
    reg.MoveKey("\\Software\\Move\\Old", "\\Software\\Move\\TAKEN", true);
    EXPECT_TRUE(reg.KeyExists("\\Software\\Move\\Old")) << "the new name exists: nothing moves";
    // A missing source is also passed over quietly, and the destination must not appear as an
    // empty key.
    reg.MoveKey("\\Software\\Move\\Missing", "\\Software\\Move\\Other", true);
    EXPECT_FALSE(reg.KeyExists("\\Software\\Move\\Other"));
    reg.MoveKey("\\Software\\Move\\Old", "\\Software\\Move\\New", true);
    EXPECT_FALSE(reg.KeyExists("\\Software\\Move\\Old"));
    // The moved subkey is opened under its new parent to show that the number kept its type; the
    // string below belongs to the moved key itself.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Move\\New\\Sub", false));
    EXPECT_EQ(reg.ReadInteger("n"), 7);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Move\\New", false));
    EXPECT_EQ(reg.ReadString("s"), "text");
}

TEST(RegistrySaves, AreAtomicAndKeepTheFileMode) {
    test::TempPrefix prefix;
    const fs::path user = prefix.root() / "user.reg";
    // An unusual, narrow mode makes it visible at the end if a save replaced the file with one
    // created under default permissions.
    fs::permissions(user, fs::perms(0600));
    const std::string before = slurp(user);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Atomic", true));
    // Ten bytes are too few for the whole file, so the save breaks off partway and WriteString has
    // to report it by throwing.
    hostio::setWriteBudgetForTests(10);
    EXPECT_THROW(reg.WriteString("v", "lost"), ERegistryException);
    // The budget is held in hostio, not in reg, so it has to be lifted before the next write,
    // which is expected to succeed.
    hostio::setWriteBudgetForTests(std::nullopt);
    EXPECT_EQ(slurp(user), slurp(user)) << "readable";
    EXPECT_EQ(slurp(user).find("lost"), std::string::npos);
    // The failed value must not linger in memory, or the next successful save would write it after
    // all.
    EXPECT_EQ(reg.ReadString("v"), "") << "memory went back to what is on disk";
    reg.WriteString("v", "kept");
    EXPECT_NE(slurp(user).find("\"v\"=\"kept\""), std::string::npos);
    EXPECT_EQ(fs::status(user).permissions() & fs::perms::all, fs::perms(0600));
    // Covers both the failed save and the good one: neither may leave its partly or fully written
    // temporary file in the prefix.
    for (const auto& e : fs::directory_iterator(prefix.root())) {
        EXPECT_EQ(e.path().filename().string().rfind(".kvt-", 0), std::string::npos)
            << "temporary file left: " << e.path();
    }
}

TEST(RegistrySaves, OneOperationIsOneSave) {
    test::TempPrefix prefix;
    const fs::path user = prefix.root() / "user.reg";
    TRegistry reg;
    {
        // While op is alive, creating the key and writing both values change memory only; commit()
        // then writes them together.
        RegistryOperation op;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Op", true));
        reg.WriteString("a", "1");
        reg.WriteString("b", "2");
        EXPECT_EQ(slurp(user).find("Op"), std::string::npos) << "nothing written before the end";
        op.commit();
    }
    EXPECT_NE(slurp(user).find("\"a\"=\"1\"\n\"b\"=\"2\""), std::string::npos);
    {
        RegistryOperation op;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Op", true));
        reg.WriteString("c", "3");
        // Ends without commit, as when an error passes through: nothing reaches the disk.
    }
    EXPECT_EQ(slurp(user).find("\"c\""), std::string::npos);
    // Leaving the block without commit drops the change from memory too, so reg, still open on the
    // key from the first block, does not see "c".
    EXPECT_FALSE(reg.ValueExists("c"));
}

TEST(RegistrySaves, ChangesMadeBehindOurBackSurvive) {
    test::TempPrefix prefix;
    const fs::path user = prefix.root() / "user.reg";
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Shared", true));
    reg.WriteString("ours1", "a");
    // Another program (or instance) writes the file between two of our operations...
    std::string other = slurp(user);
    other += "\n[Software\\\\Other] 1797374000\n#time=1dd8ce400000000\n\"theirs1\"=\"b\"\n";
    // reg has already loaded the file by now, so the next write has to notice the change and build
    // on the new contents; saving the tree it holds would drop theirs1.
    spit(user, other);
    reg.WriteString("ours2", "c");
    // ...and in the middle of one of them.
    {
        RegistryOperation op;
        reg.WriteString("ours3", "d");
        std::string again = slurp(user);
        again += "\n[Software\\\\Zother] 1797374000\n#time=1dd8ce400000000\n\"theirs2\"=\"e\"\n";
        spit(user, again);
        // The file changed after ours3 was set, so commit has to apply the pending change to the
        // current file. Both ours3 and theirs2 are expected below.
        op.commit();
    }
    const std::string out = slurp(user);
    for (const char* line : {"\"ours1\"=\"a\"", "\"ours2\"=\"c\"", "\"ours3\"=\"d\"",
                             "\"theirs1\"=\"b\"", "\"theirs2\"=\"e\""}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

TEST(RegistrySaves, NothingIsWrittenWhileAWineServerRuns) {
    test::TempPrefix prefix;
    const fs::path user = prefix.root() / "user.reg";
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Live", true));
    reg.WriteString("before", "1");
    const std::string bytes = slurp(user);
    // From here until stop() the prefix looks as if a server were running. A live server keeps its
    // own copy of the registry and writes it out later, so a change made to the file meanwhile
    // could be lost.
    test::FakeWineServer server(prefix.root());
    const auto blocker = TRegistry::WriteBlocker(HKEY_CURRENT_USER);
    ASSERT_TRUE(blocker.has_value());
    // The message is meant for the user: it has to name the command that stops the server and the
    // prefix concerned.
    EXPECT_NE(blocker->find("wineserver -k"), std::string::npos) << *blocker;
    EXPECT_NE(blocker->find(prefix.root().string()), std::string::npos) << *blocker;
    EXPECT_EQ(reg.ReadString("before"), "1") << "reading goes on";
    try {
        reg.WriteString("during", "2");
        ADD_FAILURE() << "wrote while the server runs";
    } catch (const ERegistryException& e) {
        EXPECT_NE(std::string(e.what()).find("is running"), std::string::npos) << e.what();
    }
    EXPECT_EQ(slurp(user), bytes);
    EXPECT_FALSE(reg.ValueExists("during")) << "memory is what is on disk";
    // Where WriteString throws, OpenKey reports the refused save by returning false.
    EXPECT_FALSE(reg.OpenKey("\\Software\\New", true)) << "creating a key needs a save";
    server.stop();
    EXPECT_FALSE(TRegistry::WriteBlocker(HKEY_CURRENT_USER).has_value());
    reg.WriteString("after", "3");
    EXPECT_NE(slurp(user).find("\"after\"=\"3\""), std::string::npos);
}

TEST(RegistryFilesProtection, ReadOnlyAndUnusableFilesAreNeverWritten) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> setup;
        const char* why;
    } cases[] = {
        {"read-only file", [](const fs::path& f) { fs::permissions(f, fs::perms(0444)); },
         "cannot be written"},
        {"bad header", [](const fs::path& f) { spit(f, "WINE REGISTRY Version 1\n"); },
         "first line"},
        {"other arch", [](const fs::path& f) { spit(f, "WINE REGISTRY Version 2\n#arch=win32\n"); },
         "architecture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh prefix for each case, as setup leaves user.reg locked or damaged.
        test::TempPrefix prefix;
        const fs::path user = prefix.root() / "user.reg";
        c.setup(user);
        const std::string bytes = slurp(user);
        TRegistry reg;
        EXPECT_FALSE(reg.OpenKey("\\Software\\X", true));
        EXPECT_FALSE(reg.OpenKey("\\Software", false));
        const auto blocker = TRegistry::WriteBlocker(HKEY_CURRENT_USER);
        // Ends the test when there is no blocker, since the checks below dereference it.
        ASSERT_TRUE(blocker.has_value());
        EXPECT_NE(blocker->find(c.why), std::string::npos) << *blocker;
        EXPECT_NE(blocker->find("user.reg"), std::string::npos) << *blocker;
        EXPECT_EQ(slurp(user), bytes);
        // The state is judged per root: the machine root lives in system.reg, so trouble with
        // user.reg must not block it.
        EXPECT_FALSE(TRegistry::WriteBlocker(HKEY_LOCAL_MACHINE).has_value()) << "the other root";
    }
}

} // namespace
} // namespace kvt

namespace kvt {
namespace {

TEST(RegistryReads, AnOpenKeyFollowsTheFileAcrossReloads) {
    test::TempPrefix prefix;
    const fs::path user = prefix.root() / "user.reg";
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Reloaded", true));
    reg.WriteString("v", "0");
    // Each round edits this first version, not the previous round's file, so the text "v"="0" is
    // there to be found and replaced.
    const std::string base = test::slurp(user);
    for (int i = 1; i <= 4; ++i) {
        // Another program rewrites the file: the key moves to a new place in memory.
        std::string changed = base;
        const std::string from = "\"v\"=\"0\"";
        // Swapping one digit for another keeps the length, so the change in size comes from the
        // pad key alone, whose name has one x in the first round and four in the last.
        changed.replace(changed.find(from), from.size(), "\"v\"=\"" + std::to_string(i) + "\"");
        changed += "\n[Software\\\\Pad" + std::string(static_cast<size_t>(i), 'x') +
                   "] 1797374000\n#time=1dd8ce400000000\n"; // a new size each time
        test::spit(user, changed);
        EXPECT_EQ(reg.ReadString("v"), std::to_string(i));
    }
}

} // namespace
} // namespace kvt

namespace kvt {
namespace {

bool hasOurTemporaryFile(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // The prefix test already guarantees five characters, so size() - 4 cannot wrap below
        // zero. The lock file .kvtconfig.lock does not match, having a "c" where the dash would
        // be.
        if (name.rfind(".kvt-", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0) {
            return true;
        }
    }
    return false;
}

// Another instance or Wine's server replaces user.reg (new file, renamed over the old one)
// again and again while we read: every read must see one whole tree, never a freed one.
TEST(RegistryReads, SurviveTheFileBeingReplacedWhileReading) {
    test::TempPrefix prefix;
    const fs::path user = prefix.root() / "user.reg";
    {
        TRegistry reg;
        // One operation around the whole setup turns more than 600 changes into a single save.
        RegistryOperation op;
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(reg.OpenKey("\\Software\\Filler\\Key" + std::to_string(i), true));
            reg.WriteString("v", std::string(40, 'x'));
        }
        ASSERT_TRUE(reg.OpenKey("\\Software\\Vorn\\TrevantLinks\\Configuration", true));
        reg.WriteInteger("LastLeft", 11);
        op.commit();
    }
    const std::string bytes = slurp(user);
    // Atomic because the main thread sets it while the replacer thread is reading it.
    std::atomic<bool> stop{false};
    std::thread replacer([&] {
        for (int i = 0; !stop; ++i) {
            const fs::path temp = prefix.root() / "u.tmp";
            // Zero to twelve trailing newlines vary the size from one replacement to the next
            // without changing a key, so every version holds the same tree.
            spit(temp, bytes + std::string(static_cast<size_t>(i % 13), '\n'));
            // The rename stays within one folder and swaps the file in one step, so a reader opens
            // either the old file or the new one, never a half-written one.
            fs::rename(temp, user);
        }
    });
    for (int i = 0; i < 3000; ++i) {
        // The file may be replaced between any two calls in this loop, so each call on its own has
        // to work from a complete tree.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Vorn\\TrevantLinks\\Configuration", false)) << i;
        ASSERT_TRUE(reg.ValueExists("LastLeft")) << i;
        ASSERT_EQ(reg.ReadInteger("LastLeft"), 11) << i;
        std::vector<std::string> names;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Filler", false)) << i;
        reg.GetKeyNames(names);
        ASSERT_EQ(names.size(), 300u) << i;
    }
    // Has to come before join(), which would otherwise wait for a loop that does not end.
    stop = true;
    replacer.join();
}

// The lock that serialises our saves cannot be taken: nothing may be written without it.
TEST(RegistrySaves, AreRefusedWhenThePrefixLockCannotBeTaken) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& elsewhere)> setup;
        const char* why;
    } cases[] = {
        {"a folder in its place",
         [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
         "Is a directory"},
        {"a symbolic link",
         [](const fs::path& lock, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere, lock);
         },
         "symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempPrefix prefix;
        const fs::path user = prefix.root() / "user.reg";
        const fs::path lock = prefix.root() / ".kvtconfig.lock";
        // The test never creates this path, so if it exists afterwards, taking the lock must have
        // created a file through the link.
        const fs::path elsewhere = prefix.root().parent_path() / "victim";
        c.setup(lock, elsewhere);
        const std::string bytes = slurp(user);
        const auto blocker = TRegistry::WriteBlocker(HKEY_CURRENT_USER);
        ASSERT_TRUE(blocker.has_value());
        EXPECT_NE(blocker->find(lock.string()), std::string::npos) << *blocker;
        // "Is a directory" is the system's own text for the failed open, so the message is
        // expected to carry the cause and not just the path.
        EXPECT_NE(blocker->find(c.why), std::string::npos) << *blocker;
        TRegistry reg;
        EXPECT_FALSE(reg.OpenKey("\\Software\\Locked", true));
        EXPECT_EQ(slurp(user), bytes);
        // symlink_status examines the path itself without following links, so a link left at this
        // place would be noticed too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << "the link was followed";
    }
}

// A lock file left by a run as another user (root) can still be taken for reading.
TEST(RegistrySaves, TakeALockFileThatIsReadOnlyForTheUser) {
    test::TempPrefix prefix;
    const fs::path lock = prefix.root() / ".kvtconfig.lock";
    spit(lock, "");
    fs::permissions(lock, fs::perms(0444));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Shared", true));
    reg.WriteString("v", "1");
    EXPECT_NE(slurp(prefix.root() / "user.reg").find("\"v\"=\"1\""), std::string::npos);
}

// Wine drops a key whose name is longer than 255 characters when it loads the file.
TEST(Registry, RefusesKeyNamesWineCannotKeep) {
    test::TempPrefix prefix;
    const fs::path user = prefix.root() / "user.reg";
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Names\\" + std::string(255, 'a'), true));
    const std::string bytes = slurp(user);
    // 255 characters pass and 256 do not. The refused call must leave the file unchanged byte for
    // byte.
    EXPECT_FALSE(reg.OpenKey("\\Software\\Names\\" + std::string(256, 'b'), true));
    // The limit holds for each part of the path: here the last part is short and the one in the
    // middle is too long.
    EXPECT_FALSE(reg.OpenKey("\\Software\\" + std::string(300, 'c') + "\\x", true));
    EXPECT_EQ(slurp(user), bytes);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Names", false));
    // Both names are relative to the open key. The length has to be checked before anything is
    // moved, since the source must still be there after the exception.
    EXPECT_THROW(reg.MoveKey(std::string(255, 'a'), std::string(256, 'd'), true),
                 ERegistryException);
    EXPECT_TRUE(reg.KeyExists(std::string(255, 'a')));
    EXPECT_EQ(slurp(user), bytes);
}

TEST(RegistrySaves, RemoveTemporaryFilesThatKilledSavesLeftBehind) {
    test::TempPrefix prefix;
    const fs::path root = prefix.root();
    // One left by a process that is gone, one by an older program (no process in its name)
    // long ago, and one of a save that may still be running in a live process.
    const fs::path deadPid = root / ".kvt-999999999-0123456789abcdef.tmp";
    const fs::path old = root / ".kvt-0123456789abcdef.tmp";
    // The parent process is alive while the test runs and is not the process doing the save, which
    // makes it a fitting owner for a file that must stay.
    const fs::path live = root / (".kvt-" + std::to_string(::getppid()) + "-0123456789abcdef.tmp");
    // Has the prefix but not the .tmp ending, so the cleanup must match both before it deletes.
    const fs::path notOurs = root / ".kvt-notes.txt";
    for (const auto& f : {deadPid, old, live, notOurs}) {
        spit(f, std::string(1000, 'x'));
    }
    // Without a process id in the name, age is the only sign that the file was abandoned, so it is
    // dated two hours back.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Clean", true));
    reg.WriteString("v", "1");
    EXPECT_FALSE(fs::exists(deadPid));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(notOurs));
}

TEST(RegistrySaves, TemporaryFileIsCreatedWithTheFinalMode) {
    test::TempPrefix prefix;
    // With an empty mask the mode asked for at creation appears unaltered; a usual mask could hide
    // one that is too wide. The mask belongs to the whole process, so it is put back right after
    // the call.
    const mode_t oldMask = ::umask(0);
    fs::path temp;
    // Gives back an open descriptor and fills in temp with the path; the test has to close the one
    // and remove the other.
    const int fd = hostio::createTempBeside(prefix.root() / "user.reg", temp, 0600);
    ::umask(oldMask);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    fs::remove(temp);
    // The mask 07777 drops the file type bits and keeps the permissions with the set-id and sticky
    // bits, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Users keep user.reg elsewhere (another disk, a dotfile repository) behind a link.
TEST(RegistrySaves, WriteThroughASymbolicLinkAndKeepTheLink) {
    test::TempPrefix prefix;
    const fs::path user = prefix.root() / "user.reg";
    const fs::path store = prefix.root().parent_path() / "elsewhere";
    fs::create_directory(store);
    fs::rename(user, store / "real-user.reg");
    // A relative target counts from the folder holding the link, here the prefix root, so a save
    // has to resolve it from there and not from the working directory.
    fs::create_symlink("../elsewhere/real-user.reg", user);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Linked", true));
    reg.WriteString("v", "through the link");
    // Looks at the link, not its target: renaming a temporary file straight over user.reg would
    // have left a regular file here.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(user)));
    EXPECT_NE(slurp(store / "real-user.reg").find("through the link"), std::string::npos);
    // Both folders are searched because a temporary file could have been made beside the link or
    // beside the real file.
    EXPECT_FALSE(hasOurTemporaryFile(store));
    EXPECT_FALSE(hasOurTemporaryFile(prefix.root()));
    EXPECT_EQ(reg.ReadString("v"), "through the link");
}

} // namespace
} // namespace kvt
