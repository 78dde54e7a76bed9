/*
 * Presents the devices recorded on a token bus as DeviceNode records and carries out removals and
 * restarts there. Each operation reaches the bus through bus(), which opens it once, and asks it
 * for the device list again, since no copy is kept here. Devices are named by instance id outside,
 * but removed by their row id and restarted by their token's serial.
 */
#include "platform/devtree/bus_device_tree.h"

#include "platform/tokenbus/token_bus.h"

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

namespace devtree {

namespace {

struct NamedClass {
    const char *name;
    Guid guid;
};

const NamedClass kClasses[] = {
    {"USB", GUID_DEVCLASS_USB},
    {"SmartCardReader", GUID_DEVCLASS_SMARTCARDREADER},
    {"System", GUID_DEVCLASS_SYSTEM},
    {"DiskDrive", {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}}},
    {"HIDClass", {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}}},
    {"Net", {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}}},
};

std::optional<tokenbus::Device> deviceOnBus(tokenbus::Bus &bus, const std::string &instanceId) {
    for (auto &d : bus.devices())
        if (d.instanceId == instanceId) return std::move(d);
    return std::nullopt;
}

}  // namespace

Guid classGuidOf(const std::string &className) {
    for (const auto &c : kClasses)
        if (className == c.name) return c.guid;
    // Derived from the name, so that two unknown classes never look alike.
    std::uint64_t h = 1469598103934665603ull;
    // The multiplication wraps modulo 2^64. Taking the characters as unsigned keeps bytes from
    // 0x80 up from being sign-extended into the high bits.
    for (unsigned char ch : className) h = (h ^ ch) * 1099511628211ull;
    // The three integers hold all 64 bits: h = 0x1122334455667788 gives 11223344-5566-7788.
    Guid g{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint16_t>(h >> 16),
           static_cast<std::uint16_t>(h), {0xFF, 0, 0, 0, 0, 0, 0, 0}};
    // data4[0] stays 0xFF. The table's entries have 0x80, 0xB6 or 0xBF there, so a derived GUID
    // never equals a known one.
    std::memcpy(g.data4 + 1, &h, 7);
    return g;
}

BusDeviceTree::BusDeviceTree(std::string busDir) : busDir_(std::move(busDir)) {}

// Defined here because the header only declares tokenbus::Bus, and unique_ptr needs the full type
// to delete it.
BusDeviceTree::~BusDeviceTree() = default;

tokenbus::Bus &BusDeviceTree::bus() {
    // Keeps two threads from both opening the bus. The returned reference outlives the lock, as
    // bus_ is not replaced once set.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bus_) bus_ = tokenbus::Bus::open(busDir_.empty() ? tokenbus::busDirFromEnvironment() : busDir_);
    return *bus_;
}

std::vector<DeviceNode> BusDeviceTree::devices() {
    const auto devices = bus().devices();
    std::map<std::int64_t, std::string> idsByRow;
    // All rows are collected first, so a parent listed after its child is still found. An unknown
    // parent becomes an empty id.
    for (const auto &d : devices) idsByRow[d.id] = d.instanceId;
    std::vector<DeviceNode> nodes;
    for (const auto &d : devices) {
        auto parent = idsByRow.find(d.parentId);
        nodes.push_back({d.instanceId, parent == idsByRow.end() ? std::string() : parent->second,
                         classGuidOf(d.deviceClass), d.present});
    }
    return nodes;
}

DWORD BusDeviceTree::removeDevice(const std::string &instanceId) {
    // Its children go with it. A device already gone, removed along with its
    // parent, leaves nothing to remove.
    if (auto d = deviceOnBus(bus(), instanceId)) bus().removeDevice(d->id);
    return ERROR_SUCCESS;
}

DWORD BusDeviceTree::restartDevice(const std::string &instanceId) {
    auto d = deviceOnBus(bus(), instanceId);
    // Unlike in removeDevice, an unknown id is an error here.
    if (!d) return ERROR_NO_SUCH_DEVINST;
    // A device that belongs to no token has nothing the bus could restart.
    if (!d->serial.empty()) bus().restartToken(d->serial);
    return ERROR_SUCCESS;
}

void BusDeviceTree::Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DeviceTree &machineDeviceTree() {
    // Built on the first call and shared by all callers; VLTOKEN_BUS is read later, when the bus
    // is first used.
    static BusDeviceTree tree;
    return tree;
}

}  // namespace devtree
