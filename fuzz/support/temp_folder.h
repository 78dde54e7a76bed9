// A folder of the target's own for what the code under test makes (its
// runtime folder, sockets, temporary files), removed with all it holds when
// the target exits, so that no run leaves one behind.
#pragma once

#include <string>

namespace fuzzsupport {

// Makes /tmp/PREFIX-XXXXXX and returns its path; aborts when it cannot be
// made. Removed at exit.
std::string privateTempFolder(const std::string &prefix);

}  // namespace fuzzsupport
