/*
 * Checks how Wine prefixes are found, told from ordinary folders and remembered between runs, all
 * inside a temporary home. The places to look in travel in a UserFolders value, so tests set its
 * fields directly, and only the last one changes environment variables. Where nothing may be
 * created, the set of paths from tree() is compared before and after the call. The Lutris line
 * parser is tested apart from this, with a table of single lines.
 */
#include "admin/prefix_discovery.h"

#include "platform/errors.h"
#include "platform/prefix.h"
#include "tests/support/fake_wine_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_env.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

// A temporary home folder; prefixes are folders holding a system.reg.
class PrefixDiscovery : public ::testing::Test {
  protected:
    static fs::path makePrefix(const fs::path& folder) {
        return test::TempHome::makePrefix(folder);
    }
    // The name includes its ending, because which files count as games is part of what is tested.
    void writeGame(const std::string& name, const std::string& yml) {
        fs::create_directories(home / ".config/lutris/games");
        spit(home / ".config/lutris/games" / name, yml);
    }
    // Every path below home, to show that looking changed nothing.
    std::set<std::string> tree() const {
        // Holds paths without contents. A set makes the comparison independent of the order in
        // which the folders are walked.
        std::set<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            paths.insert(entry.path().string());
        }
        return paths;
    }

    // Has to stay ahead of home and folders, which are both initialized from it.
    test::TempHome temp;
    const fs::path home = temp.root();
    UserFolders& folders = temp.folders();
};

TEST_F(PrefixDiscovery, FindsEachPrefixOnceInTheManagersOrder) {
    const fs::path fromVariable = makePrefix(home / "elsewhere/env-prefix");
    folders.winePrefix = fromVariable;
    makePrefix(home / ".wine");
    const fs::path bottles = home / ".local/share/bottles/bottles";
    makePrefix(bottles / "Work");
    fs::create_directories(bottles / "Empty");                       // no system.reg
    // Leads to a prefix that is expected once, as the Wine default, and not a second time under
    // the name "Alias".
    fs::create_directory_symlink(home / ".wine", bottles / "Alias"); // ~/.wine again
    // Another place where Bottles keeps prefixes; its entries have the same source and follow
    // those of the first place.
    makePrefix(home / ".var/app/com.usebottles.bottles/data/bottles/bottles/Flat");
    makePrefix(home / ".PlayOnLinux/wineprefix/Office");
    fs::create_directories(home / ".PlayOnLinux/wineprefix/Broken/system.reg"); // not a file
    makePrefix(home / "Games/With Space");
    makePrefix(home / "Games/tilde");
    // Has both a name and a slug, and the expected label is the name.
    writeGame("quoted.yml", "game:\n  exe: /x/setup.exe\n  prefix: \"" + home.string() +
                                "/Games/With Space\"\nname: Quoted Game\nslug: quoted\n");
    // Has no name line, so the label has to come from elsewhere: "tilde" is what both the file and
    // the prefix folder are called.
    writeGame("tilde.yml", "game:\n  prefix: '~/Games/tilde'\n");
    // Names a prefix already found through PlayOnLinux, which keeps its label "Office"; "Again"
    // must not appear.
    writeGame("again.yml", "game:\n  prefix: ~/.PlayOnLinux/wineprefix/Office\nname: Again\n");
    writeGame("gone.yml", "game:\n  prefix: " + home.string() + "/Games/gone\n");
    // A bare tilde is null in YAML, not the home folder.
    writeGame("none.yml", "game:\n  prefix: ~\nname: No Prefix\n");
    writeGame("notes.txt", "prefix: " + home.string() + "/Games/tilde\n");
    // Taken once everything is laid out, so that only changes made by the search can show.
    const auto before = tree();

    const std::vector<FoundPrefix> found = FindPrefixes(folders);

    // The sequence is tested too: the variable, the default prefix, Bottles, PlayOnLinux and last
    // Lutris.
    struct Expected {
        fs::path path;
        PrefixSource source;
        std::string label;
    } expected[] = {
        {fromVariable, PrefixSource::WinePrefixVariable, ""},
        {home / ".wine", PrefixSource::WineDefault, ""},
        {bottles / "Work", PrefixSource::Bottles, "Work"},
        {home / ".var/app/com.usebottles.bottles/data/bottles/bottles/Flat", PrefixSource::Bottles,
         "Flat"},
        {home / ".PlayOnLinux/wineprefix/Office", PrefixSource::PlayOnLinux, "Office"},
        {home / "Games/With Space", PrefixSource::Lutris, "Quoted Game"},
        {home / "Games/tilde", PrefixSource::Lutris, "tilde"},
    };
    // ASSERT, since the loop takes its bound from found and would read past expected if more came
    // back.
    ASSERT_EQ(found.size(), std::size(expected));
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].path, expected[i].path) << i;
        EXPECT_EQ(found[i].source, expected[i].source) << found[i].path;
        EXPECT_EQ(found[i].label, expected[i].label) << found[i].path;
    }
    EXPECT_EQ(tree(), before) << "looking for prefixes must not create anything";
}

TEST_F(PrefixDiscovery, MissingPlacesGiveNothingAndCreateNothing) {
    // A variable that names a missing folder yields no entry, and the folder is not created
    // either.
    folders.winePrefix = home / "not-there";
    EXPECT_TRUE(FindPrefixes(folders).empty());
    UserFolders nowhere; // no HOME at all
    EXPECT_TRUE(FindPrefixes(nowhere).empty());
    EXPECT_TRUE(tree().empty());
}

TEST(LutrisGameFile, PrefixLineGivesItsFolder) {
    const fs::path home = "/home/u";
    // The cases fix these rules: a # after a space starts a comment, but inside quotes it belongs
    // to the folder. Two single quotes stand for one, and a backslash escapes within double
    // quotes. A leading ~/ becomes the home folder even in quotes, so '~/Games/x' gives
    // /home/u/Games/x, whereas ~other is not resolved. The key must be exactly "prefix" with a
    // space after its colon, and the folder must be absolute.
    const struct {
        const char* line;
        std::optional<fs::path> folder;
    } cases[] = {
        {"  prefix: /games/x", fs::path("/games/x")},
        {"prefix: /games/x", fs::path("/games/x")},
        {"  prefix: /games/x\r", fs::path("/games/x")},
        {"  prefix: /games/x # moved in May", fs::path("/games/x")},
        {"  prefix: \"/games/with space\"", fs::path("/games/with space")},
        {"  prefix: \"/games/a\\\"b\"", fs::path("/games/a\"b")},
        {"  prefix: '/games/it''s'", fs::path("/games/it's")},
        {"  prefix: '/games/#1'", fs::path("/games/#1")},
        {"  prefix: ~/Games/x", fs::path("/home/u/Games/x")},
        {"  prefix: '~/Games/x'", fs::path("/home/u/Games/x")},
        {"  prefix: ~", std::nullopt},
        {"  prefix: null", std::nullopt},
        {"  prefix:", std::nullopt},
        {"  prefix: ''", std::nullopt},
        {"  prefix: Games/relative", std::nullopt},
        {"  prefix: ~other/Games", std::nullopt},
        {"  wine_prefix: /games/x", std::nullopt},
        {"  prefixes: /games/x", std::nullopt},
        {"  prefix:/games/x", std::nullopt},
        {"# prefix: /games/x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LutrisPrefixOfLine(c.line, home), c.folder) << c.line;
    }
    // Without a home there is nothing to put in place of the tilde, so the line gives no folder
    // instead of a relative one.
    EXPECT_EQ(LutrisPrefixOfLine("prefix: ~/x", fs::path()), std::nullopt) << "no home";
}

TEST_F(PrefixDiscovery, OnlyAFolderHoldingSystemRegIsAPrefix) {
    makePrefix(home / "good");
    // A prefix so new that its server has not saved the registry yet: the registry is in
    // the server, and a command that changes it goes through it, so one that reads it does.
    fs::create_directories(home / "booting");
    // Has to live until the end of the loop, because the server is all that makes "booting" count
    // as a prefix.
    test::FakeWineServer server(home / "booting");
    fs::create_directories(home / "plain");
    spit(home / "file", "x");
    // A folder with the right name: existing is not enough, system.reg has to be a file.
    fs::create_directories(home / "odd/system.reg");
    const struct {
        const char* folder;
        const char* refusal; // part of the message; nothing: a prefix
    } cases[] = {
        {"good", nullptr},
        {"booting", nullptr},
        {"plain", "holds no system.reg"},
        {"odd", "holds no system.reg"},
        {"file", "is not a folder"},
        {"missing", "does not exist"},
    };
    const auto before = tree();
    for (const auto& c : cases) {
        // NotAPrefixReason and openExisting are checked side by side, since a folder that one
        // accepts must not be refused by the other.
        const auto reason = NotAPrefixReason(home / c.folder);
        if (!c.refusal) {
            // The streamed part is evaluated only when the check fails, so an empty reason is not
            // dereferenced.
            EXPECT_FALSE(reason) << *reason;
            EXPECT_EQ(WinePrefix::openExisting(home / c.folder)->root(), home / c.folder);
            continue;
        }
        ASSERT_TRUE(reason) << c.folder;
        EXPECT_NE(reason->find(c.refusal), std::string::npos) << *reason;
        // The message must give the full path, not just the last part of it.
        EXPECT_NE(reason->find((home / c.folder).string()), std::string::npos) << *reason;
        EXPECT_THROW(WinePrefix::openExisting(home / c.folder), PrefixError) << c.folder;
    }
    EXPECT_EQ(tree(), before) << "a refused folder is never turned into a prefix";
}

TEST_F(PrefixDiscovery, TheChoiceIsRememberedInTheConfigFolder) {
    const fs::path file = home / ".config/kvtconfig/prefix";
    EXPECT_EQ(RememberedPrefixFile(folders), file);
    // Before any choice has been made, reading gives nothing and throws no error.
    EXPECT_EQ(ReadRememberedPrefix(folders), std::nullopt);

    const fs::path first = makePrefix(home / "first prefix");
    RememberPrefix(folders, first);
    // The file is one line with a newline at its end, which reading has to strip. The space in the
    // folder's name must survive.
    EXPECT_EQ(slurp(file), first.string() + "\n");
    EXPECT_EQ(ReadRememberedPrefix(folders), first);
    const fs::path second = makePrefix(home / "second");
    RememberPrefix(folders, second);
    // A second choice replaces the first instead of being added to it.
    EXPECT_EQ(ReadRememberedPrefix(folders), second);
    // The folder may hold only the file itself, with no temporary file left from writing.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_EQ(entry.path(), file) << "left behind";
    }
    // The choice is kept in the user's configuration, and nothing about it goes into the prefixes.
    EXPECT_FALSE(fs::exists(first / "kvtconfig"));
    EXPECT_FALSE(fs::exists(second / "kvtconfig"));

    // A relative path would depend on the current folder, so it counts as no choice.
    spit(file, "relative/path\n");
    EXPECT_EQ(ReadRememberedPrefix(folders), std::nullopt);
}

TEST_F(PrefixDiscovery, AChoiceThatCannotBeWrittenKeepsTheOldOne) {
    const fs::path kept = makePrefix(home / "kept");
    RememberPrefix(folders, kept);

    // A copy, so that folders still leads to the choice stored above.
    UserFolders blocked = folders;
    spit(home / "blocker", "a file where the config folder should be");
    // A regular file stands where a folder is needed, so the subfolder for the choice cannot be
    // created.
    blocked.configHome = home / "blocker";
    EXPECT_THROW(RememberPrefix(blocked, kept), PrefixError);
    EXPECT_THROW(RememberPrefix(UserFolders{}, kept), PrefixError) << "no HOME, no XDG folder";
    EXPECT_EQ(slurp(home / "blocker"), "a file where the config folder should be");

    // Without write permission no file can be created or replaced in the folder, while the old
    // choice stays readable.
    fs::permissions(home / ".config/kvtconfig", fs::perms::owner_read | fs::perms::owner_exec);
    // Root passes this check in spite of the mode, and the write would then succeed.
    if (::access((home / ".config/kvtconfig").c_str(), W_OK) == 0) {
        GTEST_SKIP() << "running as root: permissions do not stop writes";
    }
    // Caught by hand instead of with EXPECT_THROW, because the message has to name the file.
    try {
        RememberPrefix(folders, makePrefix(home / "other"));
        ADD_FAILURE() << "no error";
    } catch (const PrefixError& error) {
        EXPECT_NE(std::string(error.what()).find(".config/kvtconfig/prefix"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(ReadRememberedPrefix(folders), kept);
    // Write permission is given back so that the folder's contents can be deleted again. The
    // checks before it are not fatal, so a failure among them still gets here.
    fs::permissions(home / ".config/kvtconfig", fs::perms::owner_all);
}

// The folders come from HOME and the XDG variables; a relative XDG folder does not count.
TEST_F(PrefixDiscovery, FoldersFollowTheEnvironment) {
    const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "WINEPREFIX"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // Copied into a string, since a later setenv may invalidate the pointer from getenv. An
        // unset variable is kept apart from an empty one, so that each can be put back as it was.
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    // An empty WINEPREFIX counts as none, and the relative XDG folder in the third case falls back
    // to .config below home.
    const struct {
        const char* config; // nullptr: unset
        const char* wineprefix;
        fs::path configHome;
        std::optional<fs::path> winePrefix;
    } cases[] = {
        {nullptr, nullptr, home / ".config", std::nullopt},
        {"/xdg/config", "", "/xdg/config", std::nullopt},
        {"relative/config", "/w/p", home / ".config", fs::path("/w/p")},
    };
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    for (const auto& c : cases) {
        // Unset rather than set to an empty text when the case gives no value. The 1 makes setenv
        // replace the value of the case before.
        c.config ? ::setenv("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv("XDG_CONFIG_HOME");
        c.wineprefix ? ::setenv("WINEPREFIX", c.wineprefix, 1) : ::unsetenv("WINEPREFIX");
        const UserFolders got = UserFolders::fromEnvironment();
        EXPECT_EQ(got.home, home);
        EXPECT_EQ(got.configHome, c.configHome) << (c.config ? c.config : "unset");
        EXPECT_EQ(got.dataHome, fs::path("/xdg/data"));
        EXPECT_EQ(got.winePrefix, c.winePrefix);
        EXPECT_EQ(RememberedPrefixFile(got), c.configHome / "kvtconfig/prefix");
    }
    // The environment belongs to the whole process, so later tests would otherwise see these
    // values. Entry i of saved belongs to names[i].
    for (size_t i = 0; i < std::size(names); ++i) {
        saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
    }
}

} // namespace
} // namespace kvt
