// telvoinithelper64: the workstation's device-service helper.
#include "helper/command_line.h"
#include "platform/devtree/bus_device_tree.h"

#include <iostream>

int main(int argc, char **argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return helper::runCommandLine(arguments, devtree::machineDeviceTree(), std::cout);
}
