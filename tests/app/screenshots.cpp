// Makes the pictures in docs/: each page of the alias window with a few aliases and of the
// wizard, and the prefix question, on a prefix and a home folder of their own; then, run again
// with QT_SCALE_FACTOR=2, one picture of each window at twice the size (NAME-2x.png).
// Run: QT_QPA_PLATFORM=offscreen build/bin/kvt_screenshots docs
// `kvt_screenshots --scale 1.5 DIR` takes only the one picture of each window at that scale.
#include "app/prefix_dialog.h"
#include "config/config_form.h"
#include "platform/application.h"
#include "platform/prefix.h"
#include "platform/registry/registry.h"
#include "setup/setup_form.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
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
void makePrefix(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "system.reg") << "WINE REGISTRY Version 2\n\n#arch=win64\n";
}
} // namespace

int main(int argc, char** argv) {
    // At another scale only the first picture of each window is taken, named NAME-<scale>x.
    std::string scale;
    if (argc > 2 && std::string(argv[1]) == "--scale") {
        scale = argv[2];
        ::setenv("QT_SCALE_FACTOR", scale.c_str(), 1);
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    char dir[] = "/tmp/kvt-shots-XXXXXX";
    const fs::path base = ::mkdtemp(dir);
    // The offscreen platform's screen is 800x600; a full HD desktop (at the scale asked for)
    // lets the windows take the size they take on one.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string platformName = platform ? platform : "";
    if (platformName == "offscreen") {
        const double factor = scale.empty() ? 1.0 : std::stod(scale);
        std::ofstream(base / "screen.json")
            << "{\"screens\": [{\"name\": \"desktop\", \"x\": 0, \"y\": 0, \"width\": "
            << int(1920 * factor) << ", \"height\": " << int(1080 * factor) << "}]}\n";
        ::setenv("QT_QPA_PLATFORM",
                 ("offscreen:configfile=" + (base / "screen.json").string()).c_str(), 1);
    }
    QApplication app(argc, argv);
    const fs::path out = argc > 1 ? argv[1] : "docs";
    fs::create_directories(out);
    const auto save = [&](QWidget& window, const char* name, const char* scaledName) {
        if (scale.empty()) {
            window.grab().save(QString::fromStdString((out / name).string()));
        } else if (scaledName) {
            window.grab().save(QString::fromStdString(
                (out / (std::string(scaledName) + "-" + scale + "x.png")).string()));
        }
    };
    const fs::path home = base / "home";
    setCurrentPrefix(WinePrefix::open(home / ".wine"));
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
        save(form, files[i], i == 0 ? "config" : nullptr);
    }
    // The wizard on a Delphi 3 installation, page by page and after a run.
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        reg.OpenKey("Software\\Vorn\\TrevantLinks", true);
        reg.WriteString("RootDir", "C:\\Program Files\\Vorn\\TrevantLinks");
        reg.OpenKey("\\Software\\Vorn\\TrevantLinks\\KVTPI", true);
        reg.WriteString("DLLPath", "C:\\Program Files\\Vorn\\TrevantLinks");
        reg.OpenKey("\\Software\\Borland\\Delphi\\3.0", true);
        reg.WriteString("RootDir", "C:\\Program Files\\Borland\\Delphi 3");
        reg.SetRootKey(HKEY_CURRENT_USER);
        reg.OpenKey("Software\\Borland\\Delphi\\3.0\\Library", true);
        reg.WriteString("SearchPath", "$(DELPHI)\\Lib;$(DELPHI)\\Bin;$(DELPHI)\\Imports");
    }
    const fs::path c = home / ".wine" / "drive_c";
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
        save(wizard, wizardFiles[i], i == 0 ? "setup" : nullptr);
    }
    if (scale.empty()) {
        wizard.findChild<QPushButton*>("BtnNext")->click();
        QApplication::processEvents();
        save(wizard, "setup-finished-run.png", nullptr);
    }
    setCurrentPrefix(nullptr);
    // The prefix question of a user with ~/.wine, a bottle, a PlayOnLinux prefix and a Lutris
    // game; ~/.wine, chosen last time, is selected.
    makePrefix(home / ".local/share/bottles/bottles/Accounting");
    makePrefix(home / ".PlayOnLinux/wineprefix/StockControl");
    makePrefix(home / "Games/ledger");
    fs::create_directories(home / ".config/lutris/games");
    std::ofstream(home / ".config/lutris/games/ledger-1.yml")
        << "game:\n  exe: drive_c/Ledger/ledger.exe\n  prefix: " << (home / "Games/ledger").string()
        << "\nname: Ledger\n";
    UserFolders folders;
    folders.home = home;
    folders.configHome = home / ".config";
    folders.dataHome = home / ".local/share";
    RememberPrefix(folders, home / ".wine");
    {
        PrefixDialog chooser(folders);
        // The picture shows the home folder a user would have, not the temporary one.
        const QString realHome = QString::fromStdString(home.string());
        const QString shownHome = "/home/alex";
        auto* list = chooser.findChild<QTreeWidget*>("LstPrefixes");
        const int listWidth = list->header()->length();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            item->setText(0, item->text(0).replace(realHome, shownHome));
            item->setData(0, Qt::UserRole,
                          item->data(0, Qt::UserRole).toString().replace(realHome, shownHome));
        }
        for (int column = 0; column < list->columnCount(); ++column) {
            list->resizeColumnToContents(column);
        }
        auto* folder = chooser.findChild<QLineEdit*>("EdtFolder");
        folder->setText(folder->text().replace(realHome, shownHome));
        chooser.resize(std::max(640, chooser.width() - listWidth + list->header()->length()),
                       chooser.height());
        chooser.show();
        QApplication::processEvents();
        save(chooser, "prefix-chooser.png", "prefix-chooser");
    }
    fs::remove_all(base);
    if (scale.empty()) {
        if (!platformName.empty()) {
            ::setenv("QT_QPA_PLATFORM", platformName.c_str(), 1);
        }
        // Qt reads the scale once, at start: the pictures at twice the size need a run of their
        // own.
        return QProcess::execute(QCoreApplication::applicationFilePath(),
                                 {"--scale", "2", QString::fromStdString(out.string())});
    }
    return 0;
}
