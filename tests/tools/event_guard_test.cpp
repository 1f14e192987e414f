/*
 * Checks how guarded handlers report errors: a platform exception becomes one message box, and the
 * caller carries on. ScriptedDialogs answers the boxes, so each expected answer has to be queued
 * before the handler runs, and the recorded requests are compared afterwards.
 */
#include "tools/event_guard.h"

#include "platform/application.h"
#include "platform/errors.h"
#include "tests/support/scripted_dialogs.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(EventGuard, APlatformErrorShowsTheDefaultErrorBoxAndTheWindowGoesOn) {
    SetApplicationTitle("KVT Configuration Utility");
    test::ScriptedDialogs dialogs;
    dialogs.expectMessage(mrOk);
    QPushButton button;
    int runs = 0;
    QObject::connect(&button, &QPushButton::clicked, &button, Guarded([&] {
        ++runs;
        throw EFOpenError("C:\\missing\\IDAPI32.DLL");
    }));
    button.click();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    // Last used before the second click, which records another box and may move the vector's
    // elements.
    const MessageRequest& box = dialogs.shown()[0];
    EXPECT_EQ(box.kind, MessageKind::Error);
    EXPECT_EQ(box.caption, "KVT Configuration Utility");
    EXPECT_EQ(box.text, "Cannot open file C:\\missing\\IDAPI32.DLL");
    EXPECT_FALSE(box.withCancel);

    // The window still answers: a second click runs the handler again.
    dialogs.expectMessage(mrOk);
    button.click();
    EXPECT_EQ(runs, 2);
}

// A message quoting a host path (UTF-8) beside an alias's name (code page 1252) shows both.
TEST(EventGuard, AMessageShowsHostPathsAndNamesAlike) {
    test::ScriptedDialogs dialogs;
    dialogs.expectMessage(mrOk);
    RunGuarded([] {
        // The same letter in two encodings: E9 in code page 1252, C3 A9 in UTF-8. Read wholly as
        // 1252, the path would show two wrong characters; read wholly as UTF-8, the lone E9 would
        // be invalid.
        throw ERegistryException("The alias Caf\xE9 could not be opened. The registry file "
                                 "/home/Jos\xC3\xA9/.wine/user.reg cannot be written.");
    });
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text,
              QString::fromUtf8("The alias Caf\xC3\xA9 could not be opened. The registry file "
                                "/home/Jos\xC3\xA9/.wine/user.reg cannot be written."));
}

TEST(EventGuard, AHandlerWithoutErrorsShowsNothing) {
    test::ScriptedDialogs dialogs;
    bool ran = false;
    // The result is true when the handler ends without an error.
    EXPECT_TRUE(RunGuarded([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(dialogs.shown().empty());
}

} // namespace
} // namespace kvt
