// Setup runs and undos killed with SIGKILL at random moments, again and again: the kept setup
// records are always whole, and always either those before the killed run or undo, or those
// after it.
#include "tests/drill/drill_support.h"

#include "platform/prefix.h"
#include "platform/sha256.h"
#include "setup/setup_manifest.h"
#include "tests/cli/run_command.h"
#include "tests/support/setup_fixture.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kvt {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 40;
// A run takes a few tens of milliseconds; the delays cover start-up and several of them.
constexpr int kMaxDelayMs = 150;

using History = std::vector<std::string>; // each record's manifest digest, newest first

History history() {
    History kept;
    for (const KeptSetupRecord& k : ReadSetupHistory()) {
        if (!k.Record) {
            kept.push_back("unreadable: " + k.Problem);
            continue;
        }
        const std::string bytes = test::slurp(currentPrefix().root() / k.Folder / "manifest.json");
        Sha256 hash;
        hash.update(bytes.data(), bytes.size());
        kept.push_back(hash.hexDigest());
    }
    return kept;
}

std::string text(const History& h) {
    std::string line;
    for (const std::string& digest : h) {
        line += (line.empty() ? "" : " ") + digest;
    }
    return line;
}

// What one finished run or undo may make of `before`: nothing, a new newest (the oldest
// beyond the kept ones dropped), or the newest taken out.
bool oneStepFrom(const History& before, const History& after) {
    if (after == before) {
        return true;
    }
    if (!before.empty() && after == History(before.begin() + 1, before.end())) {
        return true;
    }
    const size_t kept = std::min(before.size() + 1, kSetupRecordsKept);
    return after.size() == kept &&
           std::equal(after.begin() + 1, after.end(), before.begin(), before.begin() + kept - 1);
}

// Runs setups of random environments and undos until killed, writing the records as they are
// after each onto `out`, one line each (short enough to arrive whole).
int runUntilKilled(uint64_t seed, int out) {
    std::mt19937_64 rng(seed);
    for (;;) {
        const size_t pick = rng() % 4;
        const std::vector<std::string> args =
            pick == 3 ? std::vector<std::string>{"setup", "--undo"}
                      : std::vector<std::string>{"setup", "--env",
                                                 EnvironmentRadioCaption(kAllEnvironments[pick])};
        const cli::Result r = cli::run(args);
        // A refused undo (something a killed run changed) is fine; a failure is not.
        if (r.code != 0 && r.code != 3) {
            std::fprintf(stderr, "%s\n", r.err.c_str());
            return 4;
        }
        const std::string line = text(history()) + "\n";
        if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return 5;
        }
    }
}

TEST(SetupRecordKillDrill, TheRecordsAreThoseBeforeOrAfterTheKilledStep) {
    std::mt19937_64 rng(drill::drillSeed("SetupRecordKillDrill"));
    test::TempPrefix prefix;
    test::SetupFixture fixture{prefix};
    fixture.installEngine();
    for (size_t i = 0; i < 3; ++i) {
        fixture.installCompiler(kAllEnvironments[i]);
    }
    History known = history();
    size_t steps = 0, deepest = 0;
    for (int round = 0; round < kKills; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const uint64_t seed = rng();
        drill::Child worker([&] {
            ::close(pipeFds[0]);
            return runUntilKilled(seed, pipeFds[1]);
        });
        ::close(pipeFds[1]);
        const int delayMs = static_cast<int>(rng() % (kMaxDelayMs + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        worker.kill();
        std::string reported;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
            reported.append(buffer, static_cast<size_t>(n));
        }
        ::close(pipeFds[0]);
        ASSERT_EQ(worker.ending(), "signal 9") << "the worker ended on its own";
        // The records after the last step the worker finished.
        std::istringstream lines(reported);
        for (std::string line; std::getline(lines, line); ++steps) {
            known.clear();
            std::istringstream digests(line);
            for (std::string d; digests >> d;) {
                known.push_back(d);
            }
        }
        const History now = history();
        deepest = std::max(deepest, now.size());
        for (const std::string& record : now) {
            ASSERT_EQ(record.rfind("unreadable", 0), std::string::npos)
                << "round " << round << ": " << record;
        }
        ASSERT_TRUE(oneStepFrom(known, now))
            << "round " << round << ", killed after " << delayMs << " ms\nbefore: " << text(known)
            << "\nnow:    " << text(now);
        known = now;
    }
    std::printf("%zu steps finished in %d rounds; up to %zu records kept\n", steps, kKills,
                deepest);

    // What the killed workers left behind goes with the next run, and its undo works.
    for (Environment env : {kAllEnvironments[1], kAllEnvironments[0]}) {
        const cli::Result r = cli::run({"setup", "--env", EnvironmentRadioCaption(env)});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    EXPECT_FALSE(fs::exists(prefix.root() / "kvtconfig" / kSetupRecordStaging));
    EXPECT_FALSE(fs::exists(prefix.root() / "kvtconfig" / kSetupRecordDropped));
    const cli::Result undo = cli::run({"setup", "--undo"});
    EXPECT_EQ(undo.code, 0) << undo.err << undo.out;
}

} // namespace
} // namespace kvt
