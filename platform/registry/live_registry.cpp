#include "platform/registry/live_registry.h"

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/registry/live_registry_protocol.h"
#include "platform/registry/read_back.h"
#include "platform/registry/regedit_file.h"
#include "platform/registry/wine_command.h"
#include "platform/registry/wine_wait.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <unistd.h>

namespace kvt {

namespace fs = std::filesystem;

namespace {

std::u16string rootName(RegistryRoot root) {
    return regeditRootName(root == RegistryRoot::LocalMachine ? RegeditRoot::LocalMachine
                                                              : RegeditRoot::CurrentUser);
}

// "HKEY_LOCAL_MACHINE\Software\Wow6432Node\X": the key's place in the file, named in full.
// Named so, the 64-bit reg tool reaches exactly that key in both views' storage, which is
// also the only way Wine's import honours a [-key] deletion there.
std::u16string fullPath(RegistryRoot root, const Hive::Path& path) {
    std::u16string out = rootName(root);
    for (const auto& part : path) {
        out += u'\\';
        out += part;
    }
    return out;
}

std::string argument(const std::u16string& text) {
    return cp1252ToUtf8(utf16ToCp1252(text));
}

// The path below the root of a section of an exported file; nothing when it lies elsewhere.
std::optional<Hive::Path> pathBelowRoot(const std::u16string& sectionPath, RegistryRoot root) {
    const auto key = splitRegeditPath(sectionPath);
    const RegeditRoot wanted =
        root == RegistryRoot::LocalMachine ? RegeditRoot::LocalMachine : RegeditRoot::CurrentUser;
    if (!key || key->root != wanted) {
        return std::nullopt;
    }
    Hive::Path parts;
    size_t pos = 0;
    const std::u16string& s = key->subkey;
    while (pos < s.size()) {
        size_t end = s.find(u'\\', pos);
        if (end == std::u16string::npos) {
            end = s.size();
        }
        if (end > pos) {
            parts.push_back(s.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return parts;
}

// The exported key at `path` as a tree of its own, rooted at that key.
std::shared_ptr<Hive> treeOf(const RegeditFile& exported, RegistryRoot root,
                             const Hive::Path& path) {
    std::shared_ptr<Hive> tree = Hive::empty("", "");
    for (const auto& section : exported.sections) {
        const auto parts = pathBelowRoot(section.path, root);
        if (!parts || section.deleted || !isWithin(*parts, path)) {
            continue;
        }
        Hive::Key* key = tree->create(
            Hive::Path(parts->begin() + static_cast<std::ptrdiff_t>(path.size()), parts->end()));
        for (const auto& v : section.values) {
            if (!v.deleted) {
                tree->setValue(key, v.value);
            }
        }
    }
    return tree;
}

// The process that made a scratch folder, from its name ("kvt-<pid>-<8 hex digits>").
std::optional<pid_t> scratchOwner(std::string_view name) {
    constexpr std::string_view kStart = "kvt-";
    constexpr size_t kHexDigits = 8;
    if (name.substr(0, kStart.size()) != kStart) {
        return std::nullopt;
    }
    name.remove_prefix(kStart.size());
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 ||
        name.size() - dash - 1 != kHexDigits) {
        return std::nullopt;
    }
    long pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        pid = pid * 10 + (c - '0');
    }
    for (char c : name.substr(dash + 1)) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(c)) {
            return std::nullopt;
        }
    }
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

// Removes the scratch folders of processes that are gone (killed before they could clear
// their own). A folder of a live process, a link, or anything named otherwise is left alone.
void removeAbandonedScratch(const fs::path& temp) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(temp, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::optional<pid_t> owner = scratchOwner(it->path().filename().string());
        std::error_code statError;
        if (!owner || *owner == ::getpid() || !it->is_directory(statError) ||
            it->is_symlink(statError)) {
            continue;
        }
        if (::kill(*owner, 0) != 0 && errno == ESRCH) {
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
        }
    }
}

// A folder for the files we hand to Wine, inside the prefix's own C: drive so that Wine
// reaches it whatever else the prefix maps (a prefix without Z: is common). Wine runs in it
// and is given bare file names.
class Scratch {
  public:
    explicit Scratch(const fs::path& prefix) {
        static thread_local std::mt19937_64 rng{std::random_device{}()};
        const fs::path temp = prefix / "drive_c" / "windows" / "temp";
        std::error_code ec;
        fs::create_directories(temp, ec);
        // Once per prefix in a process: what a killed run left behind is cleared.
        static std::set<fs::path> cleared;
        if (cleared.insert(temp).second) {
            removeAbandonedScratch(temp);
        }
        char name[64];
        std::snprintf(name, sizeof name, "kvt-%ld-%08llx", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(rng() & 0xffffffffu));
        FHost = temp / name;
        if (!fs::create_directory(FHost, ec)) {
            throw ERegistryException("Cannot make a folder for Wine in " + temp.string() + ": " +
                                     ec.message());
        }
        fs::permissions(FHost, fs::perms::owner_all, ec);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(FHost, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& folder() const { return FHost; }
    fs::path host(const std::string& name) const { return FHost / name; }

  private:
    fs::path FHost;
};

// Runs Wine in the scratch folder for what `doing` says ("reading the registry key ...");
// a Wine that cannot be started is a registry error.
WineRun runWine(const fs::path& prefix, const Scratch& scratch, const std::string& doing,
                const std::vector<std::string>& args, std::string_view input = {}) {
    try {
        WineCommand command(prefix);
        command.describe(doing);
        return command.runWine(args, scratch.folder(), input);
    } catch (const WineStartError& e) {
        throw ERegistryException(e.what());
    }
}

constexpr const char* kPartlyChanged =
    "The keys it was changing may be partly changed; check them, then try again.";

ERegistryException unreadableAnswer(const helper::ProtocolError& e) {
    return ERegistryException(
        std::string("The registry helper gave an answer that cannot be read (") + e.what() + "). " +
        kPartlyChanged);
}

// A Wine that did not end in time was stopped: that is the error, never a fallback to another
// way through the same hung Wine. `left` says what the stop left behind.
void raiseIfStopped(const WineRun& run, const std::string& doing, std::string_view left = {}) {
    if (!run.timedOut) {
        return;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(run.timeout.count()) / 1000);
    throw ERegistryException("Wine did not answer within " + std::string(seconds) + " s while " +
                             doing +
                             ", and was stopped. Is Wine updating the prefix (wineboot), or "
                             "waiting on a dialog?" +
                             (left.empty() ? std::string() : " " + std::string(left)));
}

std::string outcome(const WineRun& run) {
    std::string text = run.errors.empty() ? run.output : run.errors;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text.empty() ? "exit status " + std::to_string(run.exitCode) : text;
}

// cmd.exe would read these in a key name as its own syntax; names with them are handed to
// the reg tool one process at a time instead of in one cmd line.
bool safeForCmd(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 ||
            std::string_view("&|<>^()%!\"").find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::string describe(const regtext::Value* v) {
    if (!v) {
        return "absent";
    }
    return "type " + std::to_string(v->type) + ", " + std::to_string(v->data.size()) + " bytes";
}

bool sameValue(const regtext::Value* a, const regtext::Value* b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->type == b->type && a->data == b->data;
}

// Why the subtree at `key` of `actual` differs from that of `expected`; nothing when equal.
std::optional<std::string> subtreeDifference(const Hive& expected, Hive::Key* e, const Hive& actual,
                                             Hive::Key* a) {
    for (const auto& v : expected.values(e)) {
        if (!sameValue(&v, actual.value(a, v.name))) {
            return "value \"" + utf16ToCp1252(v.name) + "\" is " +
                   describe(actual.value(a, v.name));
        }
    }
    if (actual.values(a).size() != expected.values(e).size()) {
        return "it holds other values";
    }
    for (const auto& name : expected.subkeyNames(e)) {
        Hive::Key* ac = actual.child(a, name);
        if (!ac) {
            return "subkey " + utf16ToCp1252(name) + " is missing";
        }
        if (auto d = subtreeDifference(expected, expected.child(e, name), actual, ac)) {
            return utf16ToCp1252(name) + ": " + *d;
        }
    }
    return std::nullopt;
}

void appendSubtree(const Hive& hive, Hive::Key* key, Hive::Path& path, RegistryRoot root,
                   RegeditFile& file) {
    RegeditSection section{fullPath(root, path), false, {}};
    for (auto& v : hive.values(key)) {
        section.values.push_back({std::move(v), false});
    }
    file.sections.push_back(std::move(section));
    for (const auto& name : hive.subkeyNames(key)) {
        path.push_back(name);
        appendSubtree(hive, hive.child(key, name), path, root, file);
        path.pop_back();
    }
}

// The section to add values to: the last one when it names the same key.
RegeditSection& sectionFor(RegeditFile& file, const std::u16string& path) {
    if (file.sections.empty() || file.sections.back().deleted ||
        file.sections.back().path != path) {
        file.sections.push_back({path, false, {}});
    }
    return file.sections.back();
}

// Copies `key` of `from` with everything below it into `into` at `at`.
void copySubtree(const Hive& from, Hive::Key* key, Hive::Path& at, Hive& into) {
    Hive::Key* made = into.create(at);
    for (auto& v : from.values(key)) {
        into.setValue(made, std::move(v));
    }
    for (auto& name : from.subkeyNames(key)) {
        Hive::Key* child = from.child(key, name);
        at.push_back(std::move(name));
        copySubtree(from, child, at, into);
        at.pop_back();
    }
}

// A listing of the helper as a tree of its own, rooted at the listed key. A saved text is
// read as any registry file is: checked whole, its keys below the listed one.
std::shared_ptr<Hive> treeOf(const helper::Answer& listing, std::string_view arch) {
    if (listing.saved) {
        try {
            return Hive::parse(*listing.saved, "the registry helper's answer", arch);
        } catch (const HiveError& e) {
            throw ERegistryException(
                std::string("The registry helper gave a saved key that cannot be read (") +
                e.what() + ").");
        }
    }
    std::shared_ptr<Hive> tree = Hive::empty("", "");
    for (const auto& key : listing.keys) {
        Hive::Key* made = tree->create(key.below);
        for (const auto& v : key.values) {
            tree->setValue(made, v);
        }
    }
    return tree;
}

// Puts a tree read from Wine into `into` at `path`, in place of what was there.
void adopt(const Hive& tree, const Hive::Path& path, Hive& into) {
    into.deleteTree(path);
    Hive::Path at = path;
    copySubtree(tree, tree.root(), at, into);
}

std::string routeThrough(const WinePrograms& programs) {
    return "live through " + (programs.wine.empty() ? std::string("Wine") : programs.wine);
}

} // namespace

fs::path registryHelperProgram(bool is64Bit) {
    const char* name = is64Bit ? "kvtreg64.exe" : "kvtreg32.exe";
    if (const char* dir = std::getenv("KVT_REGISTRY_HELPER_DIR"); dir && *dir) {
        return fs::path(dir) / name;
    }
    // lib/kvtconfig of the installation (or build tree) the running program belongs to:
    // bin/kvtconfig and libexec/kvtconfig/kvtconfig-window alike.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    fs::path dir = self.parent_path();
    for (int up = 0; up < 3 && dir.has_relative_path(); ++up, dir = dir.parent_path()) {
        const fs::path candidate = dir.parent_path() / "lib" / "kvtconfig" / name;
        if (fs::exists(candidate, ec)) {
            return candidate;
        }
    }
    return self.parent_path().parent_path() / "lib" / "kvtconfig" / name;
}

LiveRegistry::LiveRegistry(fs::path prefix, RegistryRoot root, bool is64Bit)
    : FPrefix(std::move(prefix)), FRoot(root), F64Bit(is64Bit) {}

std::string LiveRegistry::readingText(const Hive::Path& path) const {
    return "reading the registry key " + argument(fullPath(FRoot, path));
}

std::string LiveRegistry::writingText(const std::vector<RegistryChange>& changes,
                                      const std::vector<Hive::Path>& roots) const {
    std::string text = "writing " + std::to_string(changes.size()) +
                       (changes.size() == 1 ? " change" : " changes") + " to the registry key " +
                       argument(fullPath(FRoot, roots.front()));
    if (roots.size() > 1) {
        text += " and " + std::to_string(roots.size() - 1) + " more";
    }
    return text;
}

std::optional<std::string> LiveRegistry::unavailableReason() const {
    if (!findWinePrograms(FPrefix).wine.empty()) {
        return std::nullopt;
    }
    try {
        WineCommand(FPrefix).runWine({}); // raises, naming what is missing
    } catch (const WineStartError& e) {
        return std::string(e.what()) + ". The Wine server of the prefix " + FPrefix.string() +
               " is running and owns the registry, so changes can only go through Wine; or "
               "close the programs running in that prefix (wineserver -k), then try again.";
    }
    return std::nullopt;
}

namespace {

// One run of the registry helper, kept for every batch of this process on its prefix: a
// command's few, or those of a window's life (it ends with the program). Starting Wine is
// what costs; a batch to a running helper is a write and a read.
struct HelperSession {
    std::string key; // prefix, Wine and helper it was started with
    std::unique_ptr<Scratch> scratch;
    WineProcess process; // ends before its folder goes
};

std::unique_ptr<HelperSession>& helperSession() {
    static std::unique_ptr<HelperSession> session;
    return session;
}

size_t answerLengthOf(std::string_view bytes) {
    return helper::answerLength(bytes);
}

} // namespace

std::optional<std::string> LiveRegistry::runHelper(const std::string& requests,
                                                   const std::string& doing, bool writes) const {
    if (FHelperProblem) {
        return std::nullopt;
    }
    // From a window's turn of another wait, the session below may be the one that wait uses.
    RefuseWhileWaitingOnWine();
    const fs::path program = registryHelperProgram(F64Bit);
    const WinePrograms programs = findWinePrograms(FPrefix);
    const std::string key = FPrefix.string() + '\n' + programs.wine + '\n' + program.string();
    std::unique_ptr<HelperSession>& session = helperSession();
    if (session && (session->key != key || !session->process.running())) {
        session.reset(); // another prefix or Wine, or it ended meanwhile (wineserver -k)
    }
    std::chrono::milliseconds timeout;
    try {
        timeout = WineCommand::defaultTimeout();
    } catch (const WineStartError& e) {
        throw ERegistryException(e.what());
    }
    const bool fresh = !session;
    if (fresh) {
        auto scratch = std::make_unique<Scratch>(FPrefix);
        const std::string name = program.filename().string();
        std::error_code ec;
        // A copy inside the prefix's drive C, which Wine reaches whatever the prefix maps.
        if (!fs::copy_file(program, scratch->host(name), ec)) {
            FHelperProblem =
                "the registry helper " + program.string() + " cannot be used: " + ec.message();
            return std::nullopt;
        }
        try {
            WineProcess process =
                WineCommand(FPrefix, programs).startWine({name}, scratch->folder());
            session.reset(new HelperSession{key, std::move(scratch), std::move(process)});
        } catch (const WineStartError& e) {
            throw ERegistryException(e.what());
        }
    }
    WineRun run;
    try {
        run = session->process.exchange(requests, answerLengthOf, timeout, doing);
    } catch (const helper::ProtocolError& e) {
        session.reset();
        throw unreadableAnswer(e);
    }
    if (run.runsOn) {
        FRoute = routeThrough(programs) + " (registry helper)";
        return run.output;
    }
    session.reset();
    // The helper answers its header before it changes anything.
    raiseIfStopped(run, doing,
                   !writes                             ? ""
                   : helper::answerStarted(run.output) ? kPartlyChanged
                                                       : "Nothing was changed.");
    if (!helper::answerStarted(run.output)) {
        // It never came to the registry: nothing was changed.
        if (!fresh) {
            // It ended as this batch came: once more, afresh.
            return runHelper(requests, doing, writes);
        }
        FHelperProblem = "the registry helper did not start (" + outcome(run) + ")";
        return std::nullopt;
    }
    throw ERegistryException("Wine's run of the registry helper ended before it answered (" +
                             outcome(run) + "). " + kPartlyChanged);
}

namespace {

kvtreg::Root helperRoot(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? kvtreg::LocalMachine : kvtreg::CurrentUser;
}

// The path is the key's place in the file (explicit Wow6432Node). The helper is of the
// prefix's own kind (64-bit on a 64-bit prefix), so its own view reaches exactly that key;
// asking for the 64-bit view by name would make Wine walk every path part by part.
constexpr kvtreg::View kHelperView = kvtreg::Native;

std::vector<helper::Answer> decodeAnswers(const std::string& bytes,
                                          const std::vector<helper::Request>& requests) {
    try {
        return helper::decode(bytes, requests);
    } catch (const helper::ProtocolError& e) {
        throw unreadableAnswer(e);
    }
}

} // namespace

bool LiveRegistry::fetch(const Hive::Path& path, Hive& into) const {
    const std::vector<helper::Request> requests = {
        {kvtreg::List, helperRoot(FRoot), kHelperView, path, {}, {}, true}};
    const std::optional<std::string> answer =
        runHelper(helper::encode(requests), readingText(path), false);
    if (!answer) {
        return fetchWithRegTool(path, into);
    }
    const helper::Answer listing = decodeAnswers(*answer, requests).front();
    if (listing.status != 0) {
        throw ERegistryException("Wine could not read the registry key " +
                                 argument(fullPath(FRoot, path)) + ": " +
                                 helper::statusText(listing.status) + ".");
    }
    if (!listing.found) {
        into.deleteTree(path);
        return false;
    }
    adopt(*treeOf(listing, arch()), path, into);
    return true;
}

bool LiveRegistry::fetchWithRegTool(const Hive::Path& path, Hive& into) const {
    FRoute = routeThrough(findWinePrograms(FPrefix)) + " (reg tool: " + *FHelperProblem + ")";
    Scratch scratch(FPrefix);
    const std::string doing = readingText(path);
    const WineRun run =
        runWine(FPrefix, scratch, doing,
                {"reg", "export", argument(fullPath(FRoot, path)), "read.reg", "/y"});
    raiseIfStopped(run, doing);
    std::error_code ec;
    if (!fs::exists(scratch.host("read.reg"), ec)) {
        if (!run.timedOut && run.exitCode == 1) {
            into.deleteTree(path); // the server has no such key
            return false;
        }
        throw ERegistryException("Wine could not read the registry key " +
                                 argument(fullPath(FRoot, path)) + ": " + outcome(run) + ".");
    }
    adopt(*treeOf(readRegeditFile(scratch.host("read.reg")), FRoot, path), path, into);
    return true;
}

namespace {

// The helper's requests for the changes, then a listing of each key to read back.
std::vector<helper::Request> helperRequests(const std::vector<RegistryChange>& changes,
                                            const std::vector<Hive::Path>& roots, kvtreg::Root root,
                                            kvtreg::View view) {
    std::vector<helper::Request> requests;
    requests.reserve(changes.size() + roots.size());
    for (const auto& change : changes) {
        helper::Request r{kvtreg::CreateKey, root, view, change.path, {}, {}, true};
        switch (change.kind) {
        case RegistryChange::CreateKey:
            break;
        case RegistryChange::SetValue:
            r.op = kvtreg::SetValue;
            r.value = change.value;
            break;
        case RegistryChange::DeleteValue:
            r.op = kvtreg::DeleteValue;
            r.value.name = change.value.name;
            break;
        case RegistryChange::DeleteTree:
            r.op = kvtreg::DeleteTree;
            break;
        case RegistryChange::MoveTree:
            r.op = kvtreg::MoveTree;
            r.target = change.target;
            r.deleteSource = change.deleteSource;
            break;
        }
        requests.push_back(std::move(r));
    }
    for (const auto& p : roots) {
        requests.push_back({kvtreg::List, root, view, p, {}, {}, true});
    }
    return requests;
}

// The changes as one .reg file for Wine's reg tool; `expected` is the tree with them applied.
RegeditFile regeditFileOf(const std::vector<RegistryChange>& changes, const Hive& expected,
                          RegistryRoot root) {
    RegeditFile file;
    for (const auto& change : changes) {
        const std::u16string path = fullPath(root, change.path);
        switch (change.kind) {
        case RegistryChange::CreateKey:
            sectionFor(file, path);
            break;
        case RegistryChange::SetValue:
            sectionFor(file, path).values.push_back({change.value, false});
            break;
        case RegistryChange::DeleteValue:
            sectionFor(file, path).values.push_back({{change.value.name, 0, {}}, true});
            break;
        case RegistryChange::DeleteTree:
            file.sections.push_back({path, true, {}});
            break;
        case RegistryChange::MoveTree:
            // The new key as it is meant to end up, every value with its type, then the old
            // key deleted: one file, so Wine applies it in one go.
            if (Hive::Key* target = expected.find(change.target)) {
                Hive::Path at = change.target;
                appendSubtree(expected, target, at, root, file);
            }
            if (change.deleteSource) {
                file.sections.push_back({path, true, {}});
            }
            break;
        }
    }
    return file;
}

} // namespace

std::optional<ReadBack> LiveRegistry::commitWithHelper(const std::vector<RegistryChange>& changes,
                                                       const std::vector<Hive::Path>& roots) const {
    const std::vector<helper::Request> requests =
        helperRequests(changes, roots, helperRoot(FRoot), kHelperView);
    const std::optional<std::string> answer =
        runHelper(helper::encode(requests), writingText(changes, roots), true);
    if (!answer) {
        return std::nullopt;
    }
    const std::vector<helper::Answer> answers = decodeAnswers(*answer, requests);
    for (size_t i = 0; i < answers.size(); ++i) {
        if (answers[i].status == 0) {
            continue;
        }
        const bool change = i < changes.size();
        throw ERegistryException(
            std::string(change ? "Wine did not take the change to" : "Wine could not read back") +
            " the registry key " + argument(fullPath(FRoot, requests[i].path)) + ": " +
            helper::statusText(answers[i].status) + "." +
            (!change  ? " Check that key, then try again."
             : i == 0 ? " Nothing was changed."
                      : " The changes before it were made; check that key, then try again."));
    }
    ReadBack actual;
    for (size_t i = 0; i < roots.size(); ++i) {
        const helper::Answer& listing = answers[changes.size() + i];
        if (listing.found) {
            actual.add(roots[i], treeOf(listing, arch()));
        }
    }
    return actual;
}

ReadBack LiveRegistry::commitWithRegTool(const std::vector<RegistryChange>& changes,
                                         const Hive& expected,
                                         const std::vector<Hive::Path>& roots) const {
    FRoute = routeThrough(findWinePrograms(FPrefix)) + " (reg tool: " + *FHelperProblem + ")";
    Scratch scratch(FPrefix);
    writeRegeditFile(scratch.host("write.reg"), regeditFileOf(changes, expected, FRoot));
    bool batch = true;
    for (const auto& r : roots) {
        batch = batch && safeForCmd(argument(fullPath(FRoot, r)));
    }
    bool imported = false;
    std::string importMessage;
    const std::string doing = writingText(changes, roots);
    if (batch) {
        // One Wine process for the import and the reading back: starting Wine is what costs.
        // "done" is made only when the import succeeded.
        std::vector<std::string> args = {"cmd", "/c",   "reg",       "import", "write.reg",
                                         "&&",  "copy", "write.reg", "done"};
        for (size_t i = 0; i < roots.size(); ++i) {
            args.insert(args.end(), {"&", "reg", "export", argument(fullPath(FRoot, roots[i])),
                                     "back" + std::to_string(i) + ".reg", "/y"});
        }
        const WineRun run = runWine(FPrefix, scratch, doing, args);
        raiseIfStopped(run, doing, kPartlyChanged);
        std::error_code ec;
        imported = fs::exists(scratch.host("done"), ec);
        importMessage = outcome(run);
    } else {
        const WineRun run = runWine(FPrefix, scratch, doing, {"reg", "import", "write.reg"});
        raiseIfStopped(run, doing, kPartlyChanged);
        imported = run.succeeded();
        importMessage = outcome(run);
        for (size_t i = 0; imported && i < roots.size(); ++i) {
            raiseIfStopped(runWine(FPrefix, scratch, doing,
                                   {"reg", "export", argument(fullPath(FRoot, roots[i])),
                                    "back" + std::to_string(i) + ".reg", "/y"}),
                           doing, kPartlyChanged);
        }
    }
    if (!imported) {
        throw ERegistryException("Wine did not take the registry changes (reg import failed: " +
                                 importMessage + "). Nothing was changed.");
    }
    ReadBack actual;
    for (size_t i = 0; i < roots.size(); ++i) {
        const fs::path back = scratch.host("back" + std::to_string(i) + ".reg");
        std::error_code ec;
        if (fs::exists(back, ec)) {
            actual.add(roots[i], treeOf(readRegeditFile(back), FRoot, roots[i]));
        }
    }
    return actual;
}

void LiveRegistry::commit(const std::vector<RegistryChange>& changes, const Hive& expected) const {
    if (changes.empty()) {
        return;
    }
    const std::vector<Hive::Path> roots = readBackRoots(changes);
    std::optional<ReadBack> actual = commitWithHelper(changes, roots);
    if (!actual) {
        actual = commitWithRegTool(changes, expected, roots);
    }
    checkLanded(changes, expected, *actual);
}

void LiveRegistry::checkLanded(const std::vector<RegistryChange>& changes, const Hive& expected,
                               const ReadBack& actual) const {
    auto fail = [&](const Hive::Path& p, const std::string& what) {
        throw ERegistryException("Wine applied only part of the change: the key " +
                                 argument(fullPath(FRoot, p)) + " " + what +
                                 ". Check that key, then try again.");
    };
    for (const auto& change : changes) {
        Hive::Key* e = expected.find(change.path);
        const ReadBack::Found a = actual.find(change.path);
        if (!e != !a.key) {
            fail(change.path, e ? "is missing" : "is still there");
        }
        if (!e) {
            continue;
        }
        if (change.kind == RegistryChange::SetValue || change.kind == RegistryChange::DeleteValue) {
            const auto* ev = expected.value(e, change.value.name);
            const auto* av = a.tree->value(a.key, change.value.name);
            if (!sameValue(ev, av)) {
                fail(change.path, "has the value \"" + utf16ToCp1252(change.value.name) + "\" " +
                                      describe(av) + " instead of " + describe(ev));
            }
        }
        if (change.kind == RegistryChange::MoveTree) {
            Hive::Key* et = expected.find(change.target);
            const ReadBack::Found at = actual.find(change.target);
            if (!et != !at.key) {
                fail(change.target, et ? "is missing" : "is still there");
            }
            if (et) {
                if (auto d = subtreeDifference(expected, et, *at.tree, at.key)) {
                    fail(change.target, "differs: " + *d);
                }
            }
        }
    }
}

} // namespace kvt
