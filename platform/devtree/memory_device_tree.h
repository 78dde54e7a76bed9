#pragma once
// A device tree held in memory: devices are added by hand (tokens, decoys of
// other vendors, phantom devices), chosen calls can be made to fail, and every
// removal, restart and pause is recorded instead of acted on.
#include "platform/devtree/snapshot_device_tree.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace devtree {

class MemoryDeviceTree : public SnapshotDeviceTree {
public:
    MemoryDeviceTree();  // starts with the machine's base devices

    void add(const DeviceNode &node);
    void addToken(const std::string &serialHex, bool present = true);
    bool contains(const std::string &instanceId) const;
    std::size_t size() const;

    // Failures, each with the last-error value (or result) the call reports.
    void failGetClassDevs(DWORD error);
    void failEnumAt(DWORD index, DWORD error);
    // Every index from `first` on fails: a list that never enumerates again.
    void failEnumFrom(DWORD first, DWORD error);
    void failSetParams(const std::string &instanceId, DWORD error);
    void failInstaller(const std::string &instanceId, DI_FUNCTION function, DWORD error);
    void overrideStatus(const std::string &instanceId, CONFIGRET result);

    // "remove <id>", "restart <id>" and "sleep <ms>", in the order they happened.
    std::vector<std::string> events() const;

    HDEVINFO SetupDiGetClassDevs(const Guid *classGuid, const char *enumerator, void *hwndParent,
                                 DWORD flags) override;
    bool SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, SP_DEVINFO_DATA *data) override;
    bool SetupDiSetClassInstallParams(HDEVINFO list, SP_DEVINFO_DATA *data,
                                      const SP_CLASSINSTALL_HEADER *params,
                                      DWORD paramsSize) override;
    CONFIGRET CM_Get_DevNode_Status(DWORD *status, DWORD *problem, DEVINST device,
                                    DWORD flags) override;
    void Sleep(DWORD milliseconds) override;

protected:
    std::vector<DeviceNode> devices() override;
    DWORD removeDevice(const std::string &instanceId) override;
    DWORD restartDevice(const std::string &instanceId) override;

private:
    DWORD injected(const std::map<std::string, DWORD> &failures, const std::string &id) const;

    mutable std::mutex mutex_;
    std::vector<DeviceNode> nodes_;
    std::vector<std::string> events_;
    DWORD classDevsFailure_ = 0;
    std::map<DWORD, DWORD> enumFailures_;
    DWORD enumFailuresFrom_ = 0;
    DWORD enumFailureFromError_ = 0;
    std::map<std::string, DWORD> setParamsFailures_;
    std::map<std::pair<std::string, DI_FUNCTION>, DWORD> installerFailures_;
    std::map<std::string, CONFIGRET> statusOverrides_;
};

}  // namespace devtree
