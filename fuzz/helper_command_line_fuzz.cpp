// The device-service helper's command line (the arguments after the program
// name, separated by zero bytes here), run against a device tree with
// tokens: the action words, the serial and pipe-name checks and each
// action's output.
#include "fuzz/support/temp_folder.h"
#include "helper/command_line.h"
#include "platform/devtree/memory_device_tree.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A "server" command looks for the workstation's channel: only in a folder of ours.
    const std::string folder = fuzzsupport::privateTempFolder("vl-fuzz-helper");
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("TMPDIR", folder.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size && arguments.size() <= 4; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back().push_back(static_cast<char>(data[i]));
    }
    if (size == 0) arguments.clear();
    devtree::MemoryDeviceTree tree;
    tree.addToken("0A0B0C0D");
    tree.addToken("12345678", false);
    std::ostringstream out;
    const int code = helper::runCommandLine(arguments, tree, out);
    if (code != 0 && code != 1) __builtin_trap();
    return 0;
}
