/*
 * Builds an engine or compiler installation in the prefix out of registry values and small made-up
 * files, and gives setup tests a folder that refuses changes and a host with prepared answers. The
 * file helpers take Windows paths and find the host path through resolveWindowsPath, so tests can
 * name files as the setup does. LockedFolder tests its lock by trying to create a file, and undoes
 * the lock when destroyed. ScriptedHost records each prompt, then compares it with what was
 * expected; its destructor reports expectations that were not met.
 */
#include "tests/support/setup_fixture.h"

#include "platform/registry/registry.h"
#include "platform/win_path.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kvt::test {

namespace fs = std::filesystem;

// The tag is the only part that varies, so files written with different tags can be told apart by
// content, such as the release and debug libraries of one compiler.
std::string compilerFileContent(const std::string& tag) {
    std::string s = "BORLAND\0" + tag + "\0";
    // The explicit length keeps the closing NUL, which a plain literal would lose: 5 characters up
    // to the first quote, three quoted names of 13 and two commas make 46, and the NUL is byte 47.
    s += std::string("uses 'idapi32.dll','IDAPI32.DLL','IDAPI32.dll'\0", 47);
    s += "key=Software\\Borland\\Database Engine\\Settings;";
    s += "old=Kvt3230.dll;";
    s += std::string("\x01\x02\xff", 3);
    return s;
}

void SetupFixture::writeWindowsFile(const std::string& windowsPath,
                                    const std::string& content) const {
    const fs::path path = host(windowsPath);
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so a read that follows finds the
    // whole content. An existing file is replaced.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A file that cannot be opened reads as an empty string; use exists() to tell a missing file from
// an empty one.
std::string SetupFixture::readWindowsFile(const std::string& windowsPath) const {
    std::ifstream in(host(windowsPath), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool SetupFixture::exists(const std::string& windowsPath) const {
    return resolveWindowsPath(windowsPath).exists;
}

fs::path SetupFixture::host(const std::string& windowsPath) const {
    return resolveWindowsPath(windowsPath).path;
}

// Only the registry value and an empty Lib folder are made; a test that needs engine files writes
// them itself.
void SetupFixture::installEngine(const std::string& root) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.OpenKey("Software\\Vorn\\TrevantLinks", true));
    reg.WriteString("RootDir", root);
    fs::create_directories(host(root + "\\Lib"));
}

// Picks the compiler's row, writes its registry values and then its files. The returned search
// path is the one stored in the registry, so a test can compare it with what the setup leaves
// there.
CompilerInstall SetupFixture::installCompiler(Environment env) {
    struct Info {
        Environment env;
        const char* folder;
        const char* key;
        const char* libraryKey;
        const char* searchValue;
        const char* macro;
    };
    // The value name differs by row: Delphi2, Delphi3 and CPP1 use SearchPath, the others Search
    // Path with a space. A wrong name here would hide the path from code that reads the right one.
    static const Info kInfo[] = {
        {Environment::Delphi2, "Delphi 2.0", "Software\\Borland\\Delphi\\2.0",
         "Software\\Borland\\Delphi\\2.0\\Library", "SearchPath", "$(DELPHI)"},
        {Environment::Delphi3, "Delphi 3", "Software\\Borland\\Delphi\\3.0",
         "Software\\Borland\\Delphi\\3.0\\Library", "SearchPath", "$(DELPHI)"},
        {Environment::Delphi4, "Delphi4", "Software\\Borland\\Delphi\\4.0",
         "Software\\Borland\\Delphi\\4.0\\Library", "Search Path", "$(DELPHI)"},
        {Environment::Delphi5, "Delphi5", "Software\\Borland\\Delphi\\5.0",
         "Software\\Borland\\Delphi\\5.0\\Library", "Search Path", "$(DELPHI)"},
        {Environment::CPP1, "CBuilder", "Software\\Borland\\C++Builder\\1.0",
         "Software\\Borland\\C++Builder\\1.0\\Library", "SearchPath", "$(BCB)"},
        {Environment::CPP3, "CBuilder3", "Software\\Borland\\C++Builder\\3.0",
         "Software\\Borland\\C++Builder\\3.0\\Library", "Search Path", "$(BCB)"},
        {Environment::CPP4, "CBuilder4", "Software\\Borland\\C++Builder\\4.0",
         "Software\\Borland\\C++Builder\\4.0\\Library", "Search Path", "$(BCB)"},
    };
    // Each environment passed in needs a row in the table, because info is used below without a
    // null check.
    const Info* info = nullptr;
    for (const auto& i : kInfo) {
        if (i.env == env) {
            info = &i;
        }
    }
    CompilerInstall install{env, std::string("C:\\Program Files\\Borland\\") + info->folder, ""};
    const std::string& root = install.root;
    const std::string macro = info->macro;
    // The macro stays unexpanded, as in $(DELPHI)\Lib;$(DELPHI)\Bin;$(DELPHI)\Imports for Delphi3.
    install.searchPath = macro + "\\Lib;" + macro + "\\Bin;" + macro + "\\Imports";
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.OpenKey(info->key, true));
        reg.WriteString("RootDir", root);
        // RootDir belongs to the machine, the library settings to the user, so the root key
        // changes before the second key is opened.
        reg.SetRootKey(HKEY_CURRENT_USER);
        EXPECT_TRUE(reg.OpenKey(info->libraryKey, true));
        reg.WriteString(info->searchValue, install.searchPath);
        // These two get a single component library; the path matches the CMPLIB32 file that the
        // switch below writes under Bin.
        if (env == Environment::Delphi2) {
            reg.WriteString("ComponentLibrary", macro + "\\Bin\\CMPLIB32.DCL");
        } else if (env == Environment::CPP1) {
            reg.WriteString("ComponentLibrary", macro + "\\Bin\\CMPLIB32.CCL");
        }
    }
    // The compiler's files: units, libraries, tool libraries and its packages, which its
    // 32-bit installer put into the system folder.
    const bool cpp =
        env == Environment::CPP1 || env == Environment::CPP3 || env == Environment::CPP4;
    writeWindowsFile(root + (cpp ? "\\Lib\\Obj\\BDE.dcu" : "\\Lib\\BDE.dcu"),
                     compilerFileContent("BDE.dcu"));
    // Paths below root, each with its leading backslash. Every case must set dbx, which is
    // appended unchecked after the switch; vqb stays null for Delphi4, Delphi5, CPP3 and CPP4, and
    // no such file is written then.
    const char* dbx = nullptr;
    const char* vqb = nullptr;
    switch (env) {
    case Environment::Delphi2:
        writeWindowsFile(root + "\\Bin\\CMPLIB32.DCL", compilerFileContent("CMPLIB32.DCL"));
        dbx = "\\Bin\\DBX.DLL";
        vqb = "\\Bin\\VQBLib32.DLL";
        break;
    case Environment::Delphi3:
        writeWindowsFile("C:\\windows\\system32\\VCLDB30.dpl", compilerFileContent("VCLDB30"));
        dbx = "\\Bin\\DBX30.DPL";
        vqb = "\\Bin\\VQBLib32.dll";
        break;
    case Environment::Delphi4:
        writeWindowsFile("C:\\windows\\system32\\VCLDB40.bpl", compilerFileContent("VCLDB40"));
        dbx = "\\Bin\\DBX40.BPL";
        break;
    case Environment::Delphi5:
        writeWindowsFile("C:\\windows\\system32\\VCLBDE50.bpl", compilerFileContent("VCLBDE50"));
        dbx = "\\Bin\\DBX50.BPL";
        break;
    case Environment::CPP1:
        writeWindowsFile(root + "\\Lib\\VCL.lib", compilerFileContent("VCL.lib"));
        writeWindowsFile(root + "\\Lib\\VCLd.lib", compilerFileContent("VCLd.lib"));
        writeWindowsFile(root + "\\Bin\\CMPLIB32.CCL", compilerFileContent("CMPLIB32.CCL"));
        dbx = "\\Bin\\DBX.DLL";
        vqb = "\\Bin\\VQBLib32.DLL";
        break;
    case Environment::CPP3:
    case Environment::CPP4: {
        const std::string v = env == Environment::CPP3 ? "35" : "40";
        writeWindowsFile(root + "\\Lib\\Release\\VCLDB" + v + ".lib", compilerFileContent("rel"));
        writeWindowsFile(root + "\\Lib\\Debug\\VCLDB" + v + ".lib", compilerFileContent("dbg"));
        // For CPP4 this is VCLDB40.bpl, the same system file that Delphi4 writes, so with both
        // installed the content of the later one remains.
        writeWindowsFile("C:\\windows\\system32\\VCLDB" + v + ".bpl", compilerFileContent("bpl"));
        // The compiler's own copies that the design installation replaces.
        writeWindowsFile(root + "\\Lib\\Release\\vcldb" + v + ".lib", compilerFileContent("rel"));
        dbx = env == Environment::CPP3 ? "\\Bin\\DBX35.BPL" : "\\Bin\\DBX40.BPL";
        break;
    }
    }
    writeWindowsFile(root + dbx, compilerFileContent("DBX"));
    if (vqb) {
        writeWindowsFile(root + vqb, compilerFileContent("VQB"));
    }
    fs::create_directories(host(root + "\\Bin"));
    return install;
}

namespace {

// Reads the folder's flags first and changes only the immutable bit, so that the others survive.
// False means that the folder could not be opened or that the file system refused one of the two
// calls.
bool setImmutable(const fs::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Whether a new entry can still be made in the folder.
bool acceptsEntries(const fs::path& folder) {
    // O_EXCL makes the open succeed only if it creates the entry, so an existing file cannot pass
    // for a new one. A failure for whatever reason counts as a refusal.
    const fs::path probe = folder / ".lock-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

} // namespace

LockedFolder::LockedFolder(fs::path folder) : FFolder(std::move(folder)) {
    if (::geteuid() == 0) {
        // Remembered so that the destructor clears the flag only where it was set here.
        FImmutable = setImmutable(FFolder, true);
    } else {
        fs::permissions(FFolder,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    // Measured instead of taken from the calls above, since a file system may lack the flag or
    // ignore permissions.
    FLocked = !acceptsEntries(FFolder);
}

// Must run before the surrounding temporary prefix is removed: even root cannot delete entries
// from an immutable folder.
LockedFolder::~LockedFolder() {
    if (FImmutable) {
        setImmutable(FFolder, false);
    } else if (::geteuid() != 0) {
        // Only the owner's write bit comes back, which is enough to delete the folder's entries;
        // those of group and others stay off.
        fs::permissions(FFolder, fs::perms::owner_write, fs::perm_options::add);
    }
}

ScriptedHost::~ScriptedHost() {
    EXPECT_TRUE(FConfirms.empty()) << "expected questions never came";
    EXPECT_EQ(FErrorsExpected, 0) << "expected error boxes never came";
    EXPECT_EQ(FMessagesExpected, 0) << "expected message boxes never came";
}

bool ScriptedHost::ConfirmDlg(const std::string& text, const std::string& caption) {
    // Recorded before the queue is checked, so a test can also read the text of an unexpected
    // question, which is answered with false.
    Confirms.emplace_back(text, caption);
    if (FConfirms.empty()) {
        ADD_FAILURE() << "unexpected question: " << caption;
        return false;
    }
    const bool answer = FConfirms.front();
    FConfirms.pop_front();
    return answer;
}

void ScriptedHost::ErrorDlg(const std::string& text, const std::string& caption) {
    Errors.emplace_back(text, caption);
    // The count is compared before it drops. With one error expected, the first box sees 1 and
    // passes; a second sees 0, fails and leaves -1, so the destructor's check for 0 fails too.
    if (FErrorsExpected-- <= 0) {
        ADD_FAILURE() << "unexpected error box: " << caption << ": " << text;
    }
}

void ScriptedHost::ShowMessage(const std::string& text) {
    Messages.push_back(text);
    if (FMessagesExpected-- <= 0) {
        ADD_FAILURE() << "unexpected message box: " << text;
    }
}

} // namespace kvt::test
