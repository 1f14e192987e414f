// Makes the pictures in docs/: each page of the alias window with a few aliases, on a
// prefix of its own. Run: QT_QPA_PLATFORM=offscreen build/bin/kvt_screenshots docs
#include "config/config_form.h"
#include "platform/application.h"
#include "platform/prefix.h"
#include "platform/registry/registry.h"
#include "setup/setup_form.h"

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace kvt;

namespace {
void alias(HKEY root, const std::string& name,
           std::initializer_list<std::pair<const char*, const char*>> values) {
    TRegistry reg;
    reg.SetRootKey(root);
    reg.OpenKey("\\Software\\Vorn\\TrevantLinks\\Configuration\\Aliases\\" + name, true);
    for (const auto& [value, data] : values) {
        reg.WriteString(value, data);
    }
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const fs::path out = argc > 1 ? argv[1] : "docs";
    fs::create_directories(out);
    char dir[] = "/tmp/kvt-shots-XXXXXX";
    const fs::path base = ::mkdtemp(dir);
    setCurrentPrefix(WinePrefix::open(base / "prefix"));
    SetApplicationTitle("KVT Configuration Utility");
    alias(HKEY_LOCAL_MACHINE, "DBDemos",
          {{"Path", "C:\\Data\\dbdemos.mdb"}, {"Read Only", "True"}});
    alias(HKEY_LOCAL_MACHINE, "Orders",
          {{"Path", "C:\\Data\\orders.mdb"},
           {"Exclusive", "True"},
           {"SystemDb", "C:\\Data\\system.mdw"},
           {"User Name", "admin"}});
    alias(HKEY_LOCAL_MACHINE, "Stock Ledger",
          {{"Path", "D:\\Shared\\stock.mdb"}, {"Prefetch Threshold", "20"}});
    alias(HKEY_LOCAL_MACHINE, "dBase Archive", {{"Connect", "dBase IV;DATABASE=C:\\Archive"}});
    TFormConfig form;
    form.show();
    auto* list = form.findChild<QTreeWidget*>("LstAliases");
    list->topLevelItem(2)->setSelected(true);
    auto* pages = form.findChild<QTabWidget*>("Pages");
    const char* files[] = {"config-connection.png",   "config-compatibility.png",
                           "config-settings1.png",    "config-settings2.png",
                           "config-row-fetching.png", "config-version.png"};
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        QApplication::processEvents();
        form.grab().save(QString::fromStdString((out / files[i]).string()));
    }
    // The wizard on a Delphi 3 installation, page by page and after a run.
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        reg.OpenKey("Software\\Vorn\\TrevantLinks", true);
        reg.WriteString("RootDir", "C:\\Program Files\\Vorn\\TrevantLinks");
        reg.OpenKey("\\Software\\Borland\\Delphi\\3.0", true);
        reg.WriteString("RootDir", "C:\\Program Files\\Borland\\Delphi 3");
        reg.SetRootKey(HKEY_CURRENT_USER);
        reg.OpenKey("Software\\Borland\\Delphi\\3.0\\Library", true);
        reg.WriteString("SearchPath", "$(DELPHI)\\Lib;$(DELPHI)\\Bin;$(DELPHI)\\Imports");
    }
    const fs::path c = base / "prefix" / "drive_c";
    for (const char* f :
         {"Program Files/Borland/Delphi 3/Lib/BDE.dcu", "windows/syswow64/VCLDB30.dpl",
          "Program Files/Borland/Delphi 3/Bin/DBX30.DPL",
          "Program Files/Borland/Delphi 3/Bin/VQBLib32.dll"}) {
        fs::create_directories((c / f).parent_path());
        std::ofstream(c / f) << "uses IDAPI32.DLL";
    }
    TFormSetup wizard;
    wizard.show();
    wizard.findChild<QRadioButton*>("RadDelphi30")->setChecked(true);
    wizard.findChild<QRadioButton*>("ChkInstallTools")->setChecked(true);
    auto* steps = wizard.findChild<QTabWidget*>("Pages");
    const char* wizardFiles[] = {"setup-compiler.png", "setup-bde-interface.png",
                                 "setup-design-environment.png", "setup-design-tools.png",
                                 "setup-now.png"};
    for (int i = 0; i < steps->count(); ++i) {
        steps->setCurrentIndex(i);
        QApplication::processEvents();
        wizard.grab().save(QString::fromStdString((out / wizardFiles[i]).string()));
    }
    wizard.findChild<QPushButton*>("BtnNext")->click();
    QApplication::processEvents();
    wizard.grab().save(QString::fromStdString((out / "setup-finished-run.png").string()));
    setCurrentPrefix(nullptr);
    fs::remove_all(base);
    return 0;
}
