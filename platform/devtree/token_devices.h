#pragma once
// How the machine's device tree looks: the USB host controller and its root
// hub, and below the hub one USB device per token of the family with the
// token's smart-card reader as its child (the same ids the token bus gives).
#include "platform/devtree/snapshot_device_tree.h"

#include <string>
#include <vector>

namespace devtree {

// The present devices every machine has: tree root, USB controller, root hub.
std::vector<DeviceNode> machineBaseDevices();
const std::string &usbRootHubId();

// serialHex: the token's serial as 8 upper-case hexadecimal digits; it is the
// USB serial number, so it ends the USB device's instance id.
std::string tokenUsbDeviceId(const std::string &serialHex);
std::string tokenReaderId(const std::string &serialHex);
std::vector<DeviceNode> tokenDevices(const std::string &serialHex, bool present);

}  // namespace devtree
