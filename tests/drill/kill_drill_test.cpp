// A writer killed with SIGKILL at random moments, again and again: the registry files still
// load, every write the writer saw finish is in them, and the temporary files of interrupted
// saves go away at the next save.
#include "tests/drill/drill_support.h"

#include "platform/prefix.h"
#include "platform/registry/hive.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 50;
// A write takes a few tens of milliseconds (two syncs); the delays cover start-up and several
// writes.
constexpr int kMaxDelayMs = 120;

std::string aliasName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "Drill%05d", index);
    return name;
}

// Even aliases go to the machine's file, odd ones to the user's, so both files are written.
HKEY rootOf(int index) {
    return index % 2 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Writes aliases from `first` on until killed, reporting each finished write on `out`.
int writeUntilKilled(int first, int out) {
    AliasStore machine, user;
    machine.ListAliases(HKEY_LOCAL_MACHINE);
    user.ListAliases(HKEY_CURRENT_USER);
    for (int index = first;; ++index) {
        AliasStore& store = rootOf(index) == HKEY_CURRENT_USER ? user : machine;
        if (!store.WriteAlias(aliasName(index), drill::settingsFor(index))) {
            std::fprintf(stderr, "WriteAlias(%s) failed\n", aliasName(index).c_str());
            return 4;
        }
        if (::write(out, &index, sizeof index) != sizeof index) {
            return 5;
        }
    }
}

// Both files load as a whole.
void expectWholeFiles(const fs::path& prefix, int round) {
    const char* arch = currentPrefix().is64Bit() ? "win64" : "win32";
    for (const char* file : {"system.reg", "user.reg"}) {
        EXPECT_NO_THROW(Hive::parse(test::slurp(prefix / file), file, arch))
            << file << " after round " << round;
    }
}

TEST(KillDrill, AcknowledgedAliasesSurviveKillsAtRandomMoments) {
    std::mt19937_64 rng(drill::drillSeed("KillDrill"));
    test::TempPrefix prefix;

    std::set<int> acknowledged;
    int next = 0;
    std::set<fs::path> temporaries; // left by interrupted saves, seen after a kill
    size_t interruptedSaves = 0;
    for (int round = 0; round < kKills; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const int first = next;
        drill::Child writer([&] {
            ::close(pipeFds[0]);
            return writeUntilKilled(first, pipeFds[1]);
        });
        ::close(pipeFds[1]);
        const int delayMs = static_cast<int>(rng() % (kMaxDelayMs + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        writer.kill();
        int count = 0;
        for (int index; ::read(pipeFds[0], &index, sizeof index) == sizeof index;) {
            acknowledged.insert(index);
            next = std::max(next, index + 1);
            ++count;
        }
        ::close(pipeFds[0]);
        size_t leftovers = 0;
        for (const auto& file : drill::leftoverTempFiles(prefix.root())) {
            leftovers += temporaries.insert(file).second;
        }
        interruptedSaves += leftovers > 0;
        std::printf("round %d: killed after %d ms (%s), %d writes acknowledged from alias %d, "
                    "%zu new temporary files\n",
                    round, delayMs, writer.ending().c_str(), count, first, leftovers);
        ASSERT_EQ(writer.ending(), "signal 9") << "the writer ended on its own";
        expectWholeFiles(prefix.root(), round);
    }
    std::printf("%zu aliases acknowledged in %d rounds; %zu kills interrupted a save\n",
                acknowledged.size(), kKills, interruptedSaves);

    // The writers are gone, so the next save removes what their interrupted saves left.
    AliasStore machine, user;
    machine.ListAliases(HKEY_LOCAL_MACHINE);
    user.ListAliases(HKEY_CURRENT_USER);
    ASSERT_TRUE(machine.WriteAlias("AfterDrill", drill::settingsFor(0)));
    ASSERT_TRUE(user.WriteAlias("AfterDrill", drill::settingsFor(1)));
    for (const auto& file : drill::leftoverTempFiles(prefix.root())) {
        ADD_FAILURE() << "left after the next save: " << file;
    }

    for (int index : acknowledged) {
        AliasStore& store = rootOf(index) == HKEY_CURRENT_USER ? user : machine;
        const auto read = store.ReadAlias(aliasName(index));
        ASSERT_TRUE(read) << aliasName(index) << " is lost";
        EXPECT_EQ(*read, drill::settingsFor(index)) << aliasName(index);
    }
}

} // namespace
} // namespace kvt
