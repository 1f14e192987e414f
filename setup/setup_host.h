// What the setup steps ask of the window that runs them: questions, error and message
// boxes, and the progress log. The wizard implements it; tests pass a scripted one.
#pragma once

#include <string>

namespace kvt {

class SetupHost {
  public:
    virtual ~SetupHost() = default;
    // OK and Cancel; true only for OK.
    virtual bool ConfirmDlg(const std::string& text, const std::string& caption) = 0;
    virtual void ErrorDlg(const std::string& text, const std::string& caption) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    // Appends one line to the progress log (an empty text: an empty line).
    virtual void LogProgress(const std::string& line) = 0;
};

} // namespace kvt
