// The live path against fake Wine programs that never end: a hung Wine (a prefix being
// updated, a dialog nobody sees) is an error naming the time and what Wine was doing.
#include "platform/registry/live_registry.h"

#include "platform/errors.h"
#include "tests/support/fake_wine.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kvt
