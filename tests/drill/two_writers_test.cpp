// Two processes writing the same registry file at the same time: neither loses the other's
// writes, and neither fails.
#include "tests/drill/drill_support.h"

#include "tests/support/test_env.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace kvt {
namespace {

constexpr int kWritesEach = 200;
constexpr int kTimeoutSeconds = 120;
const char* const kWriters[] = {"A", "B"};

// The writer's letter keeps the two sets of names apart, and three digits cover indexes 0 to 199
// at one width: writer "A" with index 7 gives "A-007".
std::string numbered(const char* writer, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%03d", writer, index);
    return name;
}

// Forks one child per writer; they start together when the parent lets them go, so that
// their saves interleave from the first one on.
void runTogether(const std::function<int(const char* writer)>& body) {
    // Nothing is ever written to this pipe. A child's read ends only when every copy of the write
    // end is closed, so each child closes the one it inherited and the parent closes its own after
    // the last fork.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<std::unique_ptr<drill::Child>> children;
    for (const char* writer : kWriters) {
        children.push_back(std::make_unique<drill::Child>([&, writer] {
            ::close(gate[1]);
            char ignored;
            [[maybe_unused]] ssize_t n = ::read(gate[0], &ignored, 1); // returns at close
            return body(writer);
        }));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // Children sit in the order of kWriters, so one index serves both. The limit applies to each
    // wait in turn, and a child that exceeds it is killed, which fails both checks.
    for (size_t i = 0; i < children.size(); ++i) {
        const bool finished = children[i]->wait(kTimeoutSeconds);
        EXPECT_TRUE(finished) << "writer " << kWriters[i] << " still ran after " << kTimeoutSeconds
                              << " s";
        EXPECT_TRUE(children[i]->exitedCleanly())
            << "writer " << kWriters[i] << ": " << children[i]->ending();
    }
}

TEST(TwoWriters, DistinctAliasesOfBothArrive) {
    test::TempPrefix prefix;
    runTogether([](const char* writer) {
        AliasStore store;
        // WriteAlias takes no root key; this call is where the store is given the user's root.
        store.ListAliases(HKEY_CURRENT_USER);
        for (int i = 0; i < kWritesEach; ++i) {
            if (!store.WriteAlias(numbered(writer, i), drill::settingsFor(i))) {
                std::fprintf(stderr, "WriteAlias(%s) failed\n", numbered(writer, i).c_str());
                return 4;
            }
        }
        return 0;
    });

    // A store opened after both children have ended, so it shares no memory with them. The prefix
    // started fresh, hence exactly 2 * 200 = 400 aliases.
    AliasStore store;
    EXPECT_EQ(store.ListAliases(HKEY_CURRENT_USER).size(), 2u * kWritesEach);
    for (const char* writer : kWriters) {
        for (int i = 0; i < kWritesEach; ++i) {
            const auto read = store.ReadAlias(numbered(writer, i));
            ASSERT_TRUE(read) << numbered(writer, i) << " is lost";
            EXPECT_EQ(*read, drill::settingsFor(i)) << numbered(writer, i);
        }
    }
}

TEST(TwoWriters, DistinctValuesOfOneKeyAllArrive) {
    const std::string key = "\\Software\\Vorn\\TrevantLinks\\Drill";
    test::TempPrefix prefix;
    runTogether([&](const char* writer) {
        TRegistry registry;
        registry.SetRootKey(HKEY_CURRENT_USER);
        // Either child may arrive first in the fresh prefix, so both ask for the key to be
        // created.
        if (!registry.OpenKey(key, true)) {
            std::fprintf(stderr, "OpenKey(%s) failed\n", key.c_str());
            return 4;
        }
        for (int i = 0; i < kWritesEach; ++i) {
            // No result is checked here, but an exception ends the child with status 3, which
            // exitedCleanly() turns into a failure.
            registry.WriteString(numbered(writer, i),
                                 std::string(writer) + " wrote " + std::to_string(i));
        }
        return 0;
    });

    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(key, false));
    for (const char* writer : kWriters) {
        for (int i = 0; i < kWritesEach; ++i) {
            ASSERT_TRUE(registry.ValueExists(numbered(writer, i))) << numbered(writer, i);
            // The text names writer and index ("A-007" holds "A wrote 7"), so a value stored under
            // the wrong name shows.
            EXPECT_EQ(registry.ReadString(numbered(writer, i)),
                      std::string(writer) + " wrote " + std::to_string(i));
        }
    }
}

} // namespace
} // namespace kvt
