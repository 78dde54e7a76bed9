#pragma once
// The bookkeeping every device tree shares (info lists, device handles, install
// parameters, the thread's last error); a concrete tree only says which devices
// exist and what removing or restarting one does.
#include "platform/devtree/device_tree.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace devtree {

struct DeviceNode {
    std::string instanceId;
    std::string parentId;  // empty: a root of the tree
    Guid classGuid{};
    bool present = true;
};

struct DeviceInfoEntry;

class SnapshotDeviceTree : public DeviceTree {
public:
    SnapshotDeviceTree();
    ~SnapshotDeviceTree() override;

    HDEVINFO SetupDiGetClassDevs(const Guid *classGuid, const char *enumerator, void *hwndParent,
                                 DWORD flags) override;
    bool SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, SP_DEVINFO_DATA *data) override;
    bool SetupDiSetClassInstallParams(HDEVINFO list, SP_DEVINFO_DATA *data,
                                      const SP_CLASSINSTALL_HEADER *params,
                                      DWORD paramsSize) override;
    bool SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO list,
                                   SP_DEVINFO_DATA *data) override;
    bool SetupDiDestroyDeviceInfoList(HDEVINFO list) override;

    CONFIGRET CM_Get_Parent(DEVINST *parent, DEVINST device, DWORD flags) override;
    CONFIGRET CM_Get_Device_ID(DEVINST device, char *buffer, DWORD bufferLen,
                               DWORD flags) override;
    CONFIGRET CM_Get_DevNode_Status(DWORD *status, DWORD *problem, DEVINST device,
                                    DWORD flags) override;

    DWORD GetLastError() override;

    // Device information lists not yet destroyed (leak checks in tests).
    std::size_t openListCount() const;

protected:
    // Every device the machine knows, present or not. May throw when the
    // device store cannot be read; the calls then fail.
    virtual std::vector<DeviceNode> devices() = 0;
    // 0 on success, otherwise the last-error value of the failed call.
    // An exception fails the call with ERROR_GEN_FAILURE.
    virtual DWORD removeDevice(const std::string &instanceId) = 0;
    virtual DWORD restartDevice(const std::string &instanceId) = 0;

    static void setLastError(DWORD code);
    // The instance id behind a device handle; empty when the handle is unknown.
    std::string instanceIdOf(DEVINST device) const;

private:
    DEVINST handleFor(const std::string &instanceId);
    CONFIGRET findDevice(const std::string &instanceId, DeviceNode &out);
    // False, with the last error set, for an unknown list or a malformed record.
    bool checkListAndData(HDEVINFO list, const SP_DEVINFO_DATA *data) const;
    DeviceInfoEntry *entryFor(HDEVINFO list, const SP_DEVINFO_DATA *data);

    mutable std::mutex mutex_;
    std::map<std::string, DEVINST> handles_;
    std::vector<std::string> idsByHandle_;  // index = handle - 1
    std::set<HDEVINFO> lists_;
};

}  // namespace devtree
