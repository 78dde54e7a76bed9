#pragma once
// The helper's device actions: remove the devices the machine still lists but
// that are gone, and restart the smart-card readers of the family's tokens.
// Failures are printed as error lines and reported through the result.
#include "platform/devtree/device_tree.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace helper {

// 8 upper-case hexadecimal digits with leading zeros: how a token's serial
// number appears in its USB device's instance id.
std::string toSerialHex(std::uint32_t serial);

// "<call>: 0x<code>" with the code zero-filled to 8 characters counting the
// prefix, longer codes whole, then a line break.
std::string errorLine(const std::string &callName, std::uint32_t code);

class DeviceOperations {
public:
    DeviceOperations(devtree::DeviceTree &tree, std::ostream &out);

    // Removes every non-present device of any class; true unless the device
    // list could not be obtained or enumerated at all.
    bool removeNonPresentDevices();
    // Restarts every present reader of the family, pausing after each.
    bool restartAllTokenReaders();
    // Restarts the readers whose ancestors' ids also hold serialText.
    bool restartTokenReader(const std::string &serialText);

    // Whether an ancestor of the device (never the device itself) is a USB
    // device of the family; with a serial, that ancestor's id must hold it too.
    bool isTokenReader(devtree::DEVINST device);
    bool isReaderOfToken(devtree::DEVINST device, const std::string &serialText);

private:
    // Visits the list's devices in order; an index that fails to enumerate is
    // printed and skipped. visit returns false to end the walk as failed.
    // True once the list is exhausted.
    bool walk(devtree::HDEVINFO list, const std::function<bool(devtree::SP_DEVINFO_DATA &)> &visit);
    bool restartReaders(const std::string *serialText);
    bool hasMatchingAncestor(devtree::DEVINST device, const std::string *serialText);
    void printError(const std::string &callName, std::uint32_t code);

    devtree::DeviceTree &tree_;
    std::ostream &out_;
};

}  // namespace helper
