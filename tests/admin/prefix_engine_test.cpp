/*
 * Builds small prefixes beside the current one and checks what ProbeEngine reports for each.
 * makePrefix writes the folders and a system.reg with the wanted architecture and keys, each row
 * of the table pairs such a prefix with its expected result, and the loop probes them in turn. A
 * listing taken before and after each probe shows that no entry was added or removed, and
 * currentPrefix() must still give the root it had at the start.
 */
#include "admin/prefix_engine.h"

#include "admin/prefix_discovery.h"
#include "platform/prefix.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <set>

namespace kvt {
namespace {

namespace fs = std::filesystem;
using test::spit;

// Prefixes beside the current one, as Wine leaves them: system.reg, the C: drive.
class EngineProbe : public ::testing::Test {
  protected:
    // `keys` is appended as raw registry text, so a case can hand over a broken section too. A
    // name works once per test, because creating a link that already exists throws.
    fs::path makePrefix(const std::string& name, const std::string& arch, const std::string& keys) {
        const fs::path root = current.root().parent_path() / name;
        fs::create_directories(root / "drive_c");
        fs::create_directories(root / "dosdevices");
        // The relative target is resolved from dosdevices, so the link leads to this prefix's own
        // drive_c.
        fs::create_directory_symlink("../drive_c", root / "dosdevices/c:");
        spit(root / "system.reg", "WINE REGISTRY Version 2\n;; All keys relative to "
                                  "\\\\Machine\n\n#arch=" +
                                      arch + "\n\n" + keys);
        return root;
    }
    // Compares names only, not contents. The iterator does not follow folder links by default, so
    // `c:` is one entry and drive_c is walked once.
    static std::set<std::string> tree(const fs::path& root) {
        std::set<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            paths.insert(entry.path().string());
        }
        return paths;
    }

    test::TempPrefix current;
};

TEST_F(EngineProbe, FolderAndLibraryVersionsOfEachPrefix) {
    const std::string key64 = "[Software\\\\Wow6432Node\\\\Vorn\\\\TrevantLinks\\\\KVTPI] "
                              "1700000000\n\"DLLPath\"=\"C:\\\\Engine\"\n";
    const std::string key32 =
        "[Software\\\\Vorn\\\\TrevantLinks\\\\KVTPI] 1700000000\n\"DLLPath\"=\"C:\\\\Engine\"\n";
    const fs::path withLibrary = makePrefix("with-library", "win64", key64);
    fs::create_directories(withLibrary / "drive_c/engine");
    // The disk has `engine/kvt323x.dll`, while the key says `Engine` and the summary
    // `KVT323x.dll`: the lookup must ignore case.
    fs::copy_file(test::dataFile("vectors/pe/tinyver.dll"),
                  withLibrary / "drive_c/engine/kvt323x.dll");
    // The key alone decides `installed`; a missing library changes only the summary. The
    // "unreadable" section lacks its closing bracket and must give a plain "Not installed".
    const struct {
        fs::path prefix;
        bool installed;
        std::string summary;
    } cases[] = {
        {withLibrary, true, "KVT323x.dll 3.5.0.17 beta"},
        {makePrefix("no-library", "win64", key64), true, "C:\\Engine (no library found)"},
        {makePrefix("thirty-two", "win32", key32), true, "C:\\Engine (no library found)"},
        // A 32-bit program on a 64-bit prefix does not see the 64-bit key.
        {makePrefix("other-view", "win64", key32), false, "Not installed"},
        {makePrefix("empty", "win64", ""), false, "Not installed"},
        {makePrefix("unreadable", "win64", "[Software\\\\Bad\n"), false, "Not installed"},
    };
    const fs::path currentRoot = current.root();
    for (const auto& c : cases) {
        const auto before = tree(c.prefix);
        const EngineInstallation engine = ProbeEngine(c.prefix);
        EXPECT_EQ(engine.installed, c.installed) << c.prefix;
        EXPECT_EQ(engine.summary(), c.summary) << c.prefix;
        EXPECT_EQ(tree(c.prefix), before) << "probing wrote into " << c.prefix;
        EXPECT_EQ(currentPrefix().root(), currentRoot) << "the current prefix stays";
    }
}

} // namespace
} // namespace kvt
