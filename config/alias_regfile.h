// Aliases to and from .reg files, as Windows' and Wine's registry tools write them: what the
// export holds and what an import changes, for the commands and the windows alike.
#pragma once

#include "platform/registry/regedit_file.h"
#include "platform/registry/registry.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvt {

// Why an export or import cannot be done. The message is UTF-8 and says that nothing was
// changed where that matters.
class EAliasFile : public std::runtime_error {
  public:
    enum Kind {
        Refused,  // the input is invalid: nothing was changed
        NotFound, // a named alias or the file is not there
        Failed,   // the registry or a file could not be read or written
    };
    EAliasFile(Kind kind, const std::string& message) : std::runtime_error(message), FKind(kind) {}
    Kind kind() const { return FKind; }

  private:
    Kind FKind;
};

// The key of an alias's root as an export writes it: in a 64-bit prefix the global aliases
// live in the 32-bit view of the machine's keys, and only the explicit Wow6432Node path puts
// them back there whatever tool imports the file (regedit, reg import with or without
// /reg:32). Without an alias, the aliases key itself.
std::u16string AliasExportPath(HKEY root, const std::string& alias = {});

struct AliasExport {
    RegeditFile file;
    // Aliases or values left out, each with why (a name a .reg file cannot carry, a value
    // of a type other than text): the others are exported all the same.
    std::vector<std::string> leftOut;
};

// The named aliases (all aliases of the roots when no name is given), each root's in list
// order. A name that no root holds raises EAliasFile (NotFound).
AliasExport ExportAliases(const std::vector<std::string>& names, const std::vector<HKEY>& roots);

// One change an import makes (or would make).
struct AliasFileChange {
    HKEY root;
    std::string key;  // below the aliases key: the alias, and any subkey (code page 1252)
    std::string what; // "create key", "delete key", "set \"Path\" = \"...\"" (UTF-8)
};

// Reads a .reg file and checks it whole: only alias keys, with names the name rule allows,
// values of a type and kind the alias store reads back. Anything else raises EAliasFile
// (Refused, naming the file and line), as does a file that is not a regular file or is too
// large. Then applies it in one registry operation, unless `apply` is false; returns the
// changes.
std::vector<AliasFileChange> ImportAliases(const std::filesystem::path& file, bool apply);
std::vector<AliasFileChange> ImportAliases(const RegeditFile& reg, const std::string& fileName,
                                           bool apply);

} // namespace kvt
