/*
 * Picks the main window from the first argument alone; /setup in a later position has no effect.
 */
#include "app/mode.h"

#include "platform/command_line.h"
#include "platform/text_compare.h"

namespace kvt {

ProgramMode ModeFromCommandLine() {
    if (ParamCount() > 0 && CompareText(ParamStr(1), "/setup") == 0) {
        return ProgramMode::Setup;
    }
    return ProgramMode::AliasConfiguration;
}

} // namespace kvt
