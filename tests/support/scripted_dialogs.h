// A dialog script for window tests: answers come from a queue; a box nobody expected fails
// the test and is answered with Cancel, so that nothing ever waits on a modal box.
#pragma once

#include "tools/dialog_service.h"

#include <deque>
#include <gtest/gtest.h>
#include <vector>

namespace kvt::test {

// The constructor registers the object and the destructor clears the script with nullptr instead
// of putting an earlier one back, so two scripts must not overlap.
class ScriptedDialogs : public DialogScript {
  public:
    ScriptedDialogs() { DialogService::setScript(this); }
    ~ScriptedDialogs() override {
        DialogService::setScript(nullptr);
        // An answer left in a queue means that its dialog never opened. EXPECT goes on after a
        // failure, so the three queues are all reported.
        EXPECT_TRUE(FAnswers.empty()) << FAnswers.size() << " expected dialogs never came";
        EXPECT_TRUE(FFiles.empty()) << "expected file dialogs never came";
        EXPECT_TRUE(FFolders.empty()) << "expected folder browsers never came";
    }

    void expectMessage(int answer) { FAnswers.push_back(answer); }
    // A queued nullopt is an expected dialog that yields no file; an empty queue means the dialog
    // itself was not expected.
    void expectOpenFile(std::optional<std::string> answer) { FFiles.push_back(std::move(answer)); }
    void expectBrowseFolder(std::string answer) { FFolders.push_back(std::move(answer)); }
    // A reference to an element is good only until the next box, since push_back may move the
    // vector's contents.
    const std::vector<MessageRequest>& shown() const { return FShown; }
    const std::vector<OpenFileRequest>& fileRequests() const { return FFileRequests; }

    int answerMessage(const MessageRequest& request) override {
        // Recorded before the queue is looked at, so an unexpected box also appears in shown().
        FShown.push_back(request);
        if (FAnswers.empty()) {
            ADD_FAILURE() << "unexpected message box: " << request.caption.toStdString() << ": "
                          << request.text.toStdString();
            return mrCancel;
        }
        const int answer = FAnswers.front();
        FAnswers.pop_front();
        return answer;
    }

    std::optional<std::string> answerOpenFile(const OpenFileRequest& request) override {
        FFileRequests.push_back(request);
        if (FFiles.empty()) {
            ADD_FAILURE() << "unexpected file dialog: " << request.title.toStdString();
            return std::nullopt;
        }
        auto answer = FFiles.front();
        FFiles.pop_front();
        return answer;
    }

    std::string answerBrowseFolder(const QString& title) override {
        if (FFolders.empty()) {
            ADD_FAILURE() << "unexpected folder browser: " << title.toStdString();
            return {};
        }
        // Copied out first, because pop_front destroys the element.
        auto answer = FFolders.front();
        FFolders.pop_front();
        return answer;
    }

  private:
    std::deque<std::optional<std::string>> FFiles;
    std::deque<std::string> FFolders;
    std::vector<OpenFileRequest> FFileRequests;
    std::deque<int> FAnswers;
    std::vector<MessageRequest> FShown;
};

} // namespace kvt::test
