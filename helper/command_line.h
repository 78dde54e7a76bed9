#pragma once
// The helper's command line:
//   remove | restartall | restartone SERIAL | server PIPE-NAME
// Prints "OK", "Remove Failed", "Restart Failed" or "Wrong arguments" and
// returns the exit code (0 success, 1 otherwise). In server mode it answers
// the workstation's requests until told to stop (0) or the channel fails (1).
#include "platform/devtree/device_tree.h"

#include <ostream>
#include <string>
#include <vector>

namespace helper {

// arguments: those after the program name.
int runCommandLine(const std::vector<std::string> &arguments, devtree::DeviceTree &tree,
                   std::ostream &out);

// What the workstation generates: 10 digits or lower-case Latin letters.
bool isWorkstationPipeName(const std::string &text);
// A token serial as the readers' ids hold it: 8 upper-case hexadecimal digits.
bool isSerialHex(const std::string &text);

}  // namespace helper
