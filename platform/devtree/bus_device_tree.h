#pragma once
// The machine's device tree, kept on the simulated token bus (VLTOKEN_BUS):
// each token is a USB device with its smart-card reader below it; unplugged
// tokens leave phantom devices until they are removed; restarting a token's
// reader restarts the token on the bus, so it disappears and comes back after
// its restart delay and the token module reports both changes as slot events.
// Decoy devices of other vendors live there too (tokenbus::Bus::addDevice).
#include "platform/devtree/snapshot_device_tree.h"

#include <memory>
#include <mutex>
#include <string>

namespace tokenbus {
class Bus;
}

namespace devtree {

class BusDeviceTree : public SnapshotDeviceTree {
public:
    // busDir empty: the folder named by VLTOKEN_BUS. The bus is opened on
    // first use; while it cannot be, listing devices fails.
    explicit BusDeviceTree(std::string busDir = {});
    ~BusDeviceTree() override;

    void Sleep(DWORD milliseconds) override;

protected:
    std::vector<DeviceNode> devices() override;
    DWORD removeDevice(const std::string &instanceId) override;
    DWORD restartDevice(const std::string &instanceId) override;

private:
    tokenbus::Bus &bus();

    std::string busDir_;
    std::mutex mutex_;
    std::unique_ptr<tokenbus::Bus> bus_;
};

// The class GUID the platform gives a device class name ("USB",
// "SmartCardReader", ...); unknown names get a stable GUID of their own.
Guid classGuidOf(const std::string &className);

// The tree the workstation and the helper work on: the bus's.
DeviceTree &machineDeviceTree();

}  // namespace devtree
