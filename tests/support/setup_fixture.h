// A believable installation of the engine and of the Borland environments in a temporary
// prefix, and a scripted host for the setup steps.
#pragma once

#include "setup/environment_profile.h"
#include "tests/support/test_env.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kvt::test {

inline const std::string kEngineRoot = "C:\\Program Files\\Vorn\\TrevantLinks";

// Content of a compiler file: the BDE's names in several case forms, and bytes around them.
std::string compilerFileContent(const std::string& tag);

struct CompilerInstall {
    Environment env;
    std::string root;       // Windows path
    std::string searchPath; // as found in the registry before the setup
};

class SetupFixture {
  public:
    explicit SetupFixture(TempPrefix& prefix) : FPrefix(prefix) {}

    void installEngine(const std::string& root = kEngineRoot);
    CompilerInstall installCompiler(Environment env);
    // Host path of a Windows path on drive C.
    std::filesystem::path host(const std::string& windowsPath) const;
    void writeWindowsFile(const std::string& windowsPath, const std::string& content) const;
    std::string readWindowsFile(const std::string& windowsPath) const;
    bool exists(const std::string& windowsPath) const;

  private:
    TempPrefix& FPrefix;
};

// Makes a folder refuse every change to its entries, for real: the immutable flag when
// running as root (who passes permission checks), no write permission otherwise. Undone when
// it goes; locked() is false where neither is possible here.
class LockedFolder {
  public:
    explicit LockedFolder(std::filesystem::path folder);
    ~LockedFolder();
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;
    bool locked() const { return FLocked; }

  private:
    std::filesystem::path FFolder;
    bool FLocked = false;
    bool FImmutable = false;
};

// Answers questions from a queue and records everything; a prompt nobody expected fails.
class ScriptedHost : public SetupHost {
  public:
    ~ScriptedHost() override;
    void expectConfirm(bool answer) { FConfirms.push_back(answer); }
    void expectError() { ++FErrorsExpected; }
    void expectMessage() { ++FMessagesExpected; }

    bool ConfirmDlg(const std::string& text, const std::string& caption) override;
    void ErrorDlg(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text) override;
    void LogProgress(const std::string& line) override {
        Log.push_back(line);
        if (OnLog) {
            OnLog(line);
        }
    }

    // Runs after each logged line: lets a test change the disk between two steps.
    std::function<void(const std::string&)> OnLog;

    std::vector<std::string> Log;
    std::vector<std::pair<std::string, std::string>> Confirms; // text, caption
    std::vector<std::pair<std::string, std::string>> Errors;
    std::vector<std::string> Messages;

  private:
    std::deque<bool> FConfirms;
    int FErrorsExpected = 0;
    int FMessagesExpected = 0;
};

} // namespace kvt::test
