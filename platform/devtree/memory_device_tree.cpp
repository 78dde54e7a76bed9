/*
 * Keeps a device tree in memory, with failures that can be set in advance and a log of sleeps,
 * removals and restarts. The overridden device calls look for a set failure first and otherwise
 * hand over to SnapshotDeviceTree; devices(), removeDevice() and restartDevice() supply the data
 * and the changes from nodes_. One mutex guards the nodes, the failures and the log. Set failures
 * are not used up: they hold until they are overwritten.
 */
#include "platform/devtree/memory_device_tree.h"

#include "platform/devtree/token_devices.h"

#include <algorithm>

namespace devtree {

// A new tree already holds the machine's base devices, and size() counts them too.
MemoryDeviceTree::MemoryDeviceTree() : nodes_(machineBaseDevices()) {}

void MemoryDeviceTree::add(const DeviceNode &node) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.push_back(node);
}

void MemoryDeviceTree::addToken(const std::string &serialHex, bool present) {
    // add() takes the mutex for each node, so it must not be held here. Another thread may see a
    // token with only some of its devices.
    for (const auto &node : tokenDevices(serialHex, present)) add(node);
}

bool MemoryDeviceTree::contains(const std::string &instanceId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(nodes_.begin(), nodes_.end(),
                       [&](const DeviceNode &n) { return n.instanceId == instanceId; });
}

std::size_t MemoryDeviceTree::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_.size();
}

void MemoryDeviceTree::failGetClassDevs(DWORD error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An error of 0 switches the failure off again.
    classDevsFailure_ = error;
}

void MemoryDeviceTree::failEnumAt(DWORD index, DWORD error) {
    std::lock_guard<std::mutex> lock(mutex_);
    enumFailures_[index] = error;
}

void MemoryDeviceTree::failEnumFrom(DWORD first, DWORD error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only one range is kept, so a second call replaces the first; an error of 0 ends it.
    enumFailuresFrom_ = first;
    enumFailureFromError_ = error;
}

void MemoryDeviceTree::failSetParams(const std::string &instanceId, DWORD error) {
    std::lock_guard<std::mutex> lock(mutex_);
    setParamsFailures_[instanceId] = error;
}

void MemoryDeviceTree::failInstaller(const std::string &instanceId, DI_FUNCTION function,
                                     DWORD error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The function is part of the key, so a failing removal leaves restarts of the same device
    // alone.
    installerFailures_[{instanceId, function}] = error;
}

void MemoryDeviceTree::overrideStatus(const std::string &instanceId, CONFIGRET result) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusOverrides_[instanceId] = result;
}

std::vector<std::string> MemoryDeviceTree::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

DWORD MemoryDeviceTree::injected(const std::map<std::string, DWORD> &failures,
                                 const std::string &id) const {
    // The callers pass the map by reference without holding the mutex; the lookup itself is done
    // under it. 0 means no failure, so a stored 0 has no effect.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = failures.find(id);
    return it == failures.end() ? 0 : it->second;
}

HDEVINFO MemoryDeviceTree::SetupDiGetClassDevs(const Guid *classGuid, const char *enumerator,
                                               void *hwndParent, DWORD flags) {
    DWORD failure;
    {
        // The block releases the mutex before the base class is called. devices() locks it again,
        // and a std::mutex locked twice by one thread can deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        failure = classDevsFailure_;
    }
    if (failure) {
        setLastError(failure);
        return INVALID_HANDLE_VALUE;
    }
    return SnapshotDeviceTree::SetupDiGetClassDevs(classGuid, enumerator, hwndParent, flags);
}

bool MemoryDeviceTree::SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, SP_DEVINFO_DATA *data) {
    DWORD failure = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = enumFailures_.find(index);
        if (it != enumFailures_.end()) failure = it->second;
        // The range wins over a single index. With failEnumAt(1, 31) and failEnumFrom(2, 8), index
        // 0 goes to the base class, 1 fails with 31 and 2 onwards with 8.
        if (enumFailureFromError_ && index >= enumFailuresFrom_) failure = enumFailureFromError_;
    }
    if (failure) {
        setLastError(failure);
        return false;
    }
    return SnapshotDeviceTree::SetupDiEnumDeviceInfo(list, index, data);
}

bool MemoryDeviceTree::SetupDiSetClassInstallParams(HDEVINFO list, SP_DEVINFO_DATA *data,
                                                    const SP_CLASSINSTALL_HEADER *params,
                                                    DWORD paramsSize) {
    // Without a device there is no id to look up, so the base class decides.
    if (data) {
        if (DWORD failure = injected(setParamsFailures_, instanceIdOf(data->DevInst))) {
            setLastError(failure);
            return false;
        }
    }
    return SnapshotDeviceTree::SetupDiSetClassInstallParams(list, data, params, paramsSize);
}

CONFIGRET MemoryDeviceTree::CM_Get_DevNode_Status(DWORD *status, DWORD *problem, DEVINST device,
                                                  DWORD flags) {
    std::string id = instanceIdOf(device);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = statusOverrides_.find(id);
        // Any stored result counts, CR_SUCCESS included: the call then succeeds with both status
        // and problem 0.
        if (it != statusOverrides_.end()) {
            if (status) *status = 0;
            if (problem) *problem = 0;
            return it->second;
        }
    }
    return SnapshotDeviceTree::CM_Get_DevNode_Status(status, problem, device, flags);
}

void MemoryDeviceTree::Sleep(DWORD milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns at once; the entry, such as "sleep 1000", lets a test check the pause without
    // waiting.
    events_.push_back("sleep " + std::to_string(milliseconds));
}

std::vector<DeviceNode> MemoryDeviceTree::devices() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, so a list taken earlier is not changed by later additions or removals.
    return nodes_;
}

DWORD MemoryDeviceTree::removeDevice(const std::string &instanceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto failure = installerFailures_.find({instanceId, DIF_REMOVE});
    // Comes before the search, so it also applies to a device that is not in the tree. Nothing is
    // removed or logged, even if the stored code is 0.
    if (failure != installerFailures_.end()) return failure->second;
    auto it = std::find_if(nodes_.begin(), nodes_.end(),
                           [&](const DeviceNode &n) { return n.instanceId == instanceId; });
    if (it == nodes_.end()) return ERROR_NO_SUCH_DEVINST;
    // Removes this one node only; nodes naming it as their parent stay.
    nodes_.erase(it);
    events_.push_back("remove " + instanceId);
    return 0;
}

DWORD MemoryDeviceTree::restartDevice(const std::string &instanceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto failure = installerFailures_.find({instanceId, DIF_PROPERTYCHANGE});
    if (failure != installerFailures_.end()) return failure->second;
    // The log entry is the only effect: the nodes do not change, and the id is not looked up among
    // them.
    events_.push_back("restart " + instanceId);
    return 0;
}

}  // namespace devtree
