// .reg files and the Wine runner against real Wine.
#include "platform/registry/regedit_file.h"
#include "platform/registry/wine_command.h"
