/*
 * Emulates the Windows SetupAPI and configuration manager calls over whatever devices() of a
 * derived class reports. SetupDiGetClassDevs copies the matching devices into a heap-allocated
 * list, and the enumerating, parameter and installer calls work on that copy, while the parent and
 * status calls read devices() again and so see the current state. Device handles tie the two
 * together, since both turn to one table of instance ids. mutex_ guards that table and the set of
 * open lists, and is not held while devices(), removeDevice() or restartDevice() runs.
 */
#include "platform/devtree/snapshot_device_tree.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace devtree {

bool operator==(const Guid &a, const Guid &b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

namespace {

// One value per thread, shared by all the trees that thread uses, because it belongs to no object.
thread_local DWORD lastError = ERROR_SUCCESS;

constexpr DWORD kKnownFlags = DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE;

// Enumerator names compare like the platform's: case-insensitively, on the
// first component of the instance id.
bool fromEnumerator(const std::string &instanceId, const char *enumerator) {
    std::string prefix = enumerator;
    // Requiring an id longer than the prefix keeps the index valid, and the backslash test demands
    // a whole first component: "USB" matches USB\ROOT_HUB30 but not USBSTOR\DISK, where index 3
    // holds an S.
    if (instanceId.size() <= prefix.size() || instanceId[prefix.size()] != '\\') return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(instanceId[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

}  // namespace

struct DeviceInfoEntry {
    DeviceNode node;
    DEVINST handle = 0;
    // Kept per device and per list, so parameters set through one list have no effect on another.
    std::optional<SP_PROPCHANGE_PARAMS> propChange;
};

struct DeviceInfoList {
    std::vector<DeviceInfoEntry> entries;
};

SnapshotDeviceTree::SnapshotDeviceTree() = default;

SnapshotDeviceTree::~SnapshotDeviceTree() {
    // Frees the lists that callers did not destroy; the tree owns the pointers in lists_.
    for (HDEVINFO list : lists_) delete list;
}

void SnapshotDeviceTree::setLastError(DWORD code) { lastError = code; }

DWORD SnapshotDeviceTree::GetLastError() { return lastError; }

std::size_t SnapshotDeviceTree::openListCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lists_.size();
}

DEVINST SnapshotDeviceTree::handleFor(const std::string &instanceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(instanceId);
    if (it != handles_.end()) return it->second;
    idsByHandle_.push_back(instanceId);
    // The size after the push is the handle, so the first id gets 1 and 0 stays free to mean no
    // device. Entries are not removed, which keeps a handle tied to its id even after the device
    // is gone.
    DEVINST handle = static_cast<DEVINST>(idsByHandle_.size());
    handles_.emplace(instanceId, handle);
    return handle;
}

std::string SnapshotDeviceTree::instanceIdOf(DEVINST device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device == 0 || device > idsByHandle_.size()) return {};
    return idsByHandle_[device - 1];
}

CONFIGRET SnapshotDeviceTree::findDevice(const std::string &instanceId, DeviceNode &out) {
    std::vector<DeviceNode> all;
    try {
        all = devices();
    } catch (const std::exception &) {
        return CR_FAILURE;  // the device store cannot be read
    }
    for (auto &node : all) {
        if (node.instanceId == instanceId) {
            out = std::move(node);
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVINST;
}

bool SnapshotDeviceTree::checkListAndData(HDEVINFO list, const SP_DEVINFO_DATA *data) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The list is looked up before anything dereferences it, so an unknown handle ends as an
        // error and its pointer is not followed.
        if (!lists_.count(list)) {
            setLastError(ERROR_INVALID_HANDLE);
            return false;
        }
    }
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        setLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    return true;
}

DeviceInfoEntry *SnapshotDeviceTree::entryFor(HDEVINFO list, const SP_DEVINFO_DATA *data) {
    if (!checkListAndData(list, data)) return nullptr;
    for (auto &entry : list->entries) {
        // Matches on the device handle rather than on a position, so a record filled from one list
        // also works with another list that holds the same device.
        if (entry.handle == data->DevInst) return &entry;
    }
    setLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HDEVINFO SnapshotDeviceTree::SetupDiGetClassDevs(const Guid *classGuid, const char *enumerator,
                                                 void *, DWORD flags) {
    if (flags & ~kKnownFlags) {
        setLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    const bool allClasses = flags & DIGCF_ALLCLASSES;
    if (!allClasses && !classGuid) {
        setLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<DeviceNode> all;
    try {
        all = devices();
    } catch (const std::exception &) {
        setLastError(ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    auto list = new DeviceInfoList;
    for (auto &node : all) {
        // With DIGCF_ALLCLASSES the class filter is skipped even when a classGuid is given;
        // DIGCF_PROFILE is accepted but narrows nothing.
        if (!allClasses && node.classGuid != *classGuid) continue;
        if ((flags & DIGCF_PRESENT) && !node.present) continue;
        if (enumerator && !fromEnumerator(node.instanceId, enumerator)) continue;
        DeviceInfoEntry entry;
        // The handle must be taken before the move below takes the id out of node, and while
        // mutex_ is free, since handleFor locks it itself and std::mutex is not recursive.
        entry.handle = handleFor(node.instanceId);
        entry.node = std::move(node);
        list->entries.push_back(std::move(entry));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lists_.insert(list);
    setLastError(ERROR_SUCCESS);
    return list;
}

bool SnapshotDeviceTree::SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, SP_DEVINFO_DATA *data) {
    if (!checkListAndData(list, data)) return false;
    // Callers count index up from 0 until this error: with 2 entries, index 2 is the first to
    // fail, and an empty list fails at index 0.
    if (index >= list->entries.size()) {
        setLastError(ERROR_NO_MORE_ITEMS);
        return false;
    }
    const DeviceInfoEntry &entry = list->entries[index];
    data->ClassGuid = entry.node.classGuid;
    data->DevInst = entry.handle;
    data->Reserved = 0;
    setLastError(ERROR_SUCCESS);
    return true;
}

bool SnapshotDeviceTree::SetupDiSetClassInstallParams(HDEVINFO list, SP_DEVINFO_DATA *data,
                                                      const SP_CLASSINSTALL_HEADER *params,
                                                      DWORD paramsSize) {
    DeviceInfoEntry *entry = entryFor(list, data);
    if (!entry) return false;
    // Null parameters withdraw an earlier property change, so the next DIF_PROPERTYCHANGE fails
    // until new ones are set.
    if (!params) {
        entry->propChange.reset();
        setLastError(ERROR_SUCCESS);
        return true;
    }
    if (params->cbSize != sizeof(SP_CLASSINSTALL_HEADER)) {
        setLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    // Property changes are the only class-install parameters this tree keeps.
    if (params->InstallFunction != DIF_PROPERTYCHANGE || paramsSize != sizeof(SP_PROPCHANGE_PARAMS)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    SP_PROPCHANGE_PARAMS copy;
    // params points at the header that begins the larger structure, so copying from its address
    // takes in the fields behind it. The size check above has to come first, as it is what vouches
    // for those bytes.
    std::memcpy(&copy, params, sizeof copy);
    entry->propChange = copy;
    setLastError(ERROR_SUCCESS);
    return true;
}

bool SnapshotDeviceTree::SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO list,
                                                   SP_DEVINFO_DATA *data) {
    DeviceInfoEntry *entry = entryFor(list, data);
    if (!entry) return false;
    DWORD failure = ERROR_SUCCESS;
    try {
        switch (function) {
        case DIF_REMOVE:
            // The list is a snapshot: the entry stays in it after a removal, and a second
            // DIF_REMOVE reaches removeDevice again.
            failure = removeDevice(entry->node.instanceId);
            break;
        case DIF_PROPERTYCHANGE:
            if (!entry->propChange) {
                failure = ERROR_NO_CLASSINSTALL_PARAMS;
            } else if (entry->propChange->StateChange != DICS_PROPCHANGE) {
                failure = ERROR_NOT_SUPPORTED;  // enabling, disabling: not needed here
            } else {
                failure = restartDevice(entry->node.instanceId);
            }
            break;
        default:
            failure = ERROR_NOT_SUPPORTED;
        }
    } catch (const std::exception &) {
        failure = ERROR_GEN_FAILURE;  // the device store failed underneath
    }
    setLastError(failure);
    return failure == ERROR_SUCCESS;
}

bool SnapshotDeviceTree::SetupDiDestroyDeviceInfoList(HDEVINFO list) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The erase decides whether the pointer is an open list of this tree, and only then is it
    // deleted, so destroying a list twice in a row fails instead of freeing it twice.
    if (!lists_.erase(list)) {
        setLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    delete list;
    setLastError(ERROR_SUCCESS);
    return true;
}

CONFIGRET SnapshotDeviceTree::CM_Get_Parent(DEVINST *parent, DEVINST device, DWORD) {
    if (!parent) return CR_INVALID_POINTER;
    *parent = 0;
    std::string id = instanceIdOf(device);
    if (id.empty()) return CR_INVALID_DEVNODE;
    DeviceNode node;
    if (CONFIGRET found = findDevice(id, node); found != CR_SUCCESS) return found;
    // A root has an empty parentId and leaves *parent at 0. Otherwise the parent gets a handle
    // even if devices() does not list it.
    if (node.parentId.empty()) return CR_NO_SUCH_DEVINST;
    *parent = handleFor(node.parentId);
    return CR_SUCCESS;
}

CONFIGRET SnapshotDeviceTree::CM_Get_Device_ID(DEVINST device, char *buffer, DWORD bufferLen,
                                               DWORD) {
    if (!buffer) return CR_INVALID_POINTER;
    std::string id = instanceIdOf(device);
    if (id.empty()) return CR_INVALID_DEVNODE;
    // The length must include the terminating null: a 10-character id needs 11 bytes. When the
    // buffer is shorter, nothing is written.
    if (id.size() + 1 > bufferLen) return CR_BUFFER_SMALL;
    std::memcpy(buffer, id.c_str(), id.size() + 1);
    return CR_SUCCESS;
}

CONFIGRET SnapshotDeviceTree::CM_Get_DevNode_Status(DWORD *status, DWORD *problem, DEVINST device,
                                                    DWORD) {
    if (!status || !problem) return CR_INVALID_POINTER;
    *status = 0;
    *problem = 0;
    std::string id = instanceIdOf(device);
    if (id.empty()) return CR_INVALID_DEVNODE;
    DeviceNode node;
    if (CONFIGRET found = findDevice(id, node); found != CR_SUCCESS) return found;
    // A device that is known but not present has no live node.
    if (!node.present) return CR_NO_SUCH_DEVINST;
    *status = DN_DRIVER_LOADED | DN_STARTED;
    return CR_SUCCESS;
}

}  // namespace devtree
