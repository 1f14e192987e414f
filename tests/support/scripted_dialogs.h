// A dialog script for window tests: answers come from a queue; a box nobody expected fails
// the test and is answered with Cancel, so that nothing ever waits on a modal box.
#pragma once

#include "tools/dialog_service.h"

#include <deque>
#include <gtest/gtest.h>
#include <vector>

namespace kvt::test {

class ScriptedDialogs : public DialogScript {
  public:
    ScriptedDialogs() { DialogService::setScript(this); }
    ~ScriptedDialogs() override {
        DialogService::setScript(nullptr);
        EXPECT_TRUE(FAnswers.empty()) << FAnswers.size() << " expected dialogs never came";
    }

    void expectMessage(int answer) { FAnswers.push_back(answer); }
    const std::vector<MessageRequest>& shown() const { return FShown; }

    int answerMessage(const MessageRequest& request) override {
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

  private:
    std::deque<int> FAnswers;
    std::vector<MessageRequest> FShown;
};

} // namespace kvt::test
