// The live path against fake Wine programs: a hung Wine (a prefix being updated, a dialog
// nobody sees) is an error naming the time and what Wine was doing; what a killed run left in
// the prefix is cleared.
#include "platform/registry/live_registry.h"

#include "platform/errors.h"
#include "tests/support/fake_wine.h"
#include "tests/support/test_env.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvt {
namespace {

TEST(LiveRegistryTimeout, AWineThatHangsIsStoppedAndNamed) {
    const Hive::Path key = {u"Software", u"Demo"};
    const std::string keyName = "HKEY_CURRENT_USER\\Software\\Demo";
    struct Case {
        const char* name;
        const char* script; // what Wine does with the requests
        bool write;
        const char* expected;
        const char* left; // what the message says the stop left, if anything
    } cases[] = {
        {"a read", "exec sleep 60", false, "while reading the registry key ", nullptr},
        {"a write before the helper answered", "exec sleep 60", true,
         "while writing 1 change to the registry key ", "Nothing was changed."},
        {"a write after the helper began", "printf 'KVTA\\002\\000\\000\\000'\nexec sleep 60", true,
         "while writing 1 change to the registry key ", "may be partly changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempPrefix prefix;
        const test::FakeWine wine(c.script, "0.5");
        const LiveRegistry live(prefix.root(), RegistryRoot::CurrentUser, true);
        std::string message;
        try {
            if (c.write) {
                const RegistryChange change{
                    RegistryChange::SetValue, key, {}, true, {u"Path", 1, {'x', 0}}};
                auto expected = Hive::empty("", "");
                expected->setValue(expected->create(key), change.value);
                live.commit({change}, *expected);
            } else {
                auto into = Hive::empty("", "");
                live.fetch(key, *into);
            }
            ADD_FAILURE() << "no error";
        } catch (const ERegistryException& e) {
            message = e.what();
        }
        EXPECT_EQ(message.rfind("Wine did not answer within 0.5 s " + std::string(c.expected) +
                                    keyName +
                                    ", and was stopped. Is Wine updating the prefix "
                                    "(wineboot), or waiting on a dialog?",
                                0),
                  0u)
            << message;
        if (c.left) {
            EXPECT_NE(message.find(c.left), std::string::npos) << message;
        }
        // Wine's reg tool would hang the same way: no second try through it.
        EXPECT_EQ(wine.calls(), 1);
    }
}

// A process that has ended: its pid names no process now.
pid_t endedProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(LiveRegistryScratch, WhatKilledRunsLeftIsClearedAndNothingElse) {
    namespace fs = std::filesystem;
    test::TempPrefix prefix;
    const fs::path temp = prefix.root() / "drive_c" / "windows" / "temp";
    const fs::path outside = prefix.root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "kept";
    const std::string dead = std::to_string(endedProcess());
    const std::string alive = std::to_string(::getppid());
    struct Entry {
        std::string name;
        enum { Folder, Link } kind;
        bool removed;
    } entries[] = {
        {"kvt-" + dead + "-0badf00d", Entry::Folder, true},
        {"kvt-" + alive + "-0badf00d", Entry::Folder, false}, // its process runs
        {"kvt-" + dead + "-deadbeef", Entry::Link, false},    // a link, not our folder
        {"kvt-" + dead + "-0BADF00D", Entry::Folder, false},  // named otherwise
        {"kvt-" + dead + "-0badf00", Entry::Folder, false},
        {"kvt--0badf00d", Entry::Folder, false},
        {"kvt-notes", Entry::Folder, false},
    };
    for (const auto& e : entries) {
        if (e.kind == Entry::Link) {
            fs::create_directory_symlink(outside, temp / e.name);
        } else {
            fs::create_directories(temp / e.name);
            std::ofstream(temp / e.name / "kvtreg64.exe") << "left";
        }
    }

    const test::FakeWine wine(test::FakeWine::kEmptyKey);
    const LiveRegistry live(prefix.root(), RegistryRoot::CurrentUser, true);
    auto into = Hive::empty("", "");
    live.fetch({u"Software", u"Demo"}, *into);

    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(temp / e.name)), !e.removed);
    }
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

} // namespace
} // namespace kvt
