/*
 * Checks the arguments, runs one device action and turns its result into a line of text and an
 * exit code. The actions without an operand are handled before the second argument is demanded;
 * the other two check its form before using it. In server mode the pipe loop gets the same
 * DeviceOperations object and its return value becomes the exit code.
 */
#include "helper/command_line.h"

#include "helper/device_operations.h"
#include "helper/pipe_server_loop.h"

namespace helper {

namespace {

int report(std::ostream &out, bool succeeded, const char *failureText) {
    out << (succeeded ? "OK" : failureText) << "\n" << std::flush;
    return succeeded ? 0 : 1;
}

int wrongArguments(std::ostream &out) {
    out << "Wrong arguments\n" << std::flush;
    return 1;
}

// The length is compared first, so an empty or overlong text fails before any character is looked
// at.
bool allOf(const std::string &text, std::size_t length, bool (*accepted)(char)) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!accepted(c)) return false;
    return true;
}

}  // namespace

bool isWorkstationPipeName(const std::string &text) {
    return allOf(text, 10, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Lower case is refused because the serial is later searched for case-sensitively in device ids:
// 0012AB3F passes, 0012ab3f does not.
bool isSerialHex(const std::string &text) {
    return allOf(text, 8, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

int runCommandLine(const std::vector<std::string> &arguments, devtree::DeviceTree &tree,
                   std::ostream &out) {
    if (arguments.empty() || arguments.size() > 2) return wrongArguments(out);
    const std::string &action = arguments[0];
    // Errors of single device calls go to the same stream, so they come before the final result
    // line.
    DeviceOperations operations(tree, out);
    if (action == "remove") return report(out, operations.removeNonPresentDevices(), "Remove Failed");
    if (action == "restartall") return report(out, operations.restartAllTokenReaders(), "Restart Failed");
    if (arguments.size() != 2) return wrongArguments(out);
    // Outside input never becomes a path or a text that matches every reader.
    if (action == "restartone") {
        if (!isSerialHex(arguments[1])) return wrongArguments(out);
        return report(out, operations.restartTokenReader(arguments[1]), "Restart Failed");
    }
    if (action == "server") {
        if (!isWorkstationPipeName(arguments[1])) return wrongArguments(out);
        return servePipe(arguments[1], operations);
    }
    return wrongArguments(out);
}

}  // namespace helper
