/*
 * Builds device records that are linked by naming the parent's instance id, with tokens joined to
 * the machine through usbRootHubId() and their own ids taken straight from the token bus
 * functions.
 */
#include "platform/devtree/token_devices.h"

#include "platform/tokenbus/token_bus.h"

namespace devtree {

const std::string &usbRootHubId() {
    // Static because the function returns a reference, which must stay valid after the call.
    static const std::string id = "USB\\ROOT_HUB30\\4&2A1B3C4D&0&0";
    return id;
}

std::vector<DeviceNode> machineBaseDevices() {
    const std::string root = "HTREE\\ROOT\\0";
    const std::string controller = "PCI\\VEN_8086&DEV_A36D&SUBSYS_08601028&REV_10\\3&11583659&0&A0";
    return {
        {root, "", GUID_DEVCLASS_SYSTEM, true},
        {controller, root, GUID_DEVCLASS_USB, true},
        {usbRootHubId(), controller, GUID_DEVCLASS_USB, true},
    };
}

std::string tokenUsbDeviceId(const std::string &serialHex) { return tokenbus::tokenUsbInstanceId(serialHex); }

std::string tokenReaderId(const std::string &serialHex) { return tokenbus::tokenReaderInstanceId(serialHex); }

std::vector<DeviceNode> tokenDevices(const std::string &serialHex, bool present) {
    // Serves as the USB record's own id and as the reader's parentId, which ties the two.
    const std::string usb = tokenUsbDeviceId(serialHex);
    return {
        {usb, usbRootHubId(), GUID_DEVCLASS_USB, present},
        {tokenReaderId(serialHex), usb, GUID_DEVCLASS_SMARTCARDREADER, present},
    };
}

}  // namespace devtree
