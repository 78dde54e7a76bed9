// telvoinithelper64: the workstation's device-service helper.
#include "helper/command_line.h"
#include "platform/devtree/bus_device_tree.h"
#include "platform/tokenbus/bus_database.h"

#include <iostream>

int main(int argc, char **argv) {
    // Before any thread starts, as the workstation does: the device tree lives on the token bus.
    tokenbus::switchOffSqliteMemoryStatistics();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return helper::runCommandLine(arguments, devtree::machineDeviceTree(), std::cout);
}
