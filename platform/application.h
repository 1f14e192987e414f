// The application object's title: the caption of the task-bar entry, of message boxes
// whose caller gives none, and of the default error box.
#pragma once

#include <string>

namespace kvt {

const std::string& ApplicationTitle();
void SetApplicationTitle(std::string title);

} // namespace kvt
