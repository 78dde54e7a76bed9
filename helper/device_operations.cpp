/*
 * Walks Windows device lists through the DeviceTree interface, to remove devices that are gone and
 * to restart token readers. Both actions open a list, leave its release to a scope guard and hand
 * walk a visitor that handles one device and says whether to go on. Readers are chosen by climbing
 * the device tree from each one and looking for the token's ids in its ancestors. Failed list,
 * status and installer calls are printed with their code.
 */
#include "helper/device_operations.h"

#include "token/scope_guard.h"

#include <cstdio>

using namespace devtree;

namespace helper {

namespace {

constexpr DWORD kDeviceIdBufferSize = 200;
constexpr DWORD kPauseAfterRestartMs = 1000;
// An enumeration that fails this many indexes in a row is failing for good
// (a broken list, not one vanished device); walking on would never end.
constexpr int kMaxConsecutiveEnumFailures = 16;

bool contains(const std::string &text, const char *fragment) {
    return text.find(fragment) != std::string::npos;
}

}  // namespace

// Pads with zeros to eight upper-case digits, the form isSerialHex accepts: 0x12AB3F becomes
// 0012AB3F. The ninth byte holds the terminator.
std::string toSerialHex(std::uint32_t serial) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", serial);
    return buf;
}

// Six digits are a minimum, not a limit: 5 gives 0x000005, while 0xE0000203 gives 0xe0000203,
// which still fits the buffer.
std::string errorLine(const std::string &callName, std::uint32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06x", code);
    return callName + ": " + buf + "\n";
}

DeviceOperations::DeviceOperations(DeviceTree &tree, std::ostream &out) : tree_(tree), out_(out) {}

void DeviceOperations::printError(const std::string &callName, std::uint32_t code) {
    out_ << errorLine(callName, code) << std::flush;
}

// Returns true only when the list reaches its end; a visitor's false or too many failed indexes in
// a row give false. A single failed index is printed and skipped, and the next good one resets the
// count.
bool DeviceOperations::walk(HDEVINFO list, const std::function<bool(SP_DEVINFO_DATA &)> &visit) {
    int failuresInARow = 0;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA data{};
        // SetupAPI checks the structure's size, so it must be set before each call.
        data.cbSize = sizeof data;
        if (!tree_.SetupDiEnumDeviceInfo(list, index, &data)) {
            DWORD error = tree_.GetLastError();
            if (error == ERROR_NO_MORE_ITEMS) return true;
            printError("SetupDiEnumDeviceInfo", error);
            if (++failuresInARow >= kMaxConsecutiveEnumFailures) return false;
            continue;
        }
        failuresInARow = 0;
        if (!visit(data)) return false;
    }
}

bool DeviceOperations::removeNonPresentDevices() {
    // Without DIGCF_PRESENT the list also holds devices that are not attached now, the very ones
    // this action looks for.
    const HDEVINFO list = tree_.SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    if (list == INVALID_HANDLE_VALUE) {
        printError("SetupDiGetClassDevs", tree_.GetLastError());
        return false;
    }
    auto destroyList = onScopeExit([&] { tree_.SetupDiDestroyDeviceInfoList(list); });
    return walk(list, [&](SP_DEVINFO_DATA &data) {
        DWORD status = 0, problem = 0;
        CONFIGRET result = tree_.CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0);
        // A device that is installed but absent has no node in the running tree, so asking for its
        // status gives one of these codes. A device that does report a status is left alone.
        if (result == CR_NO_SUCH_DEVINST || result == CR_NO_SUCH_VALUE) {
            if (!tree_.SetupDiCallClassInstaller(DIF_REMOVE, list, &data))
                printError("SetupDiCallClassInstaller: DIF_REMOVE", tree_.GetLastError());
        } else if (result != CR_SUCCESS) {
            printError("CM_Get_DevNode_Status", result);
        }
        return true;  // one device's failure does not fail the action
    });
}

bool DeviceOperations::restartAllTokenReaders() { return restartReaders(nullptr); }

bool DeviceOperations::restartTokenReader(const std::string &serialText) {
    return restartReaders(&serialText);
}

// A null serialText selects the readers of every token, otherwise the serial must match too. The
// first failed restart ends the walk, so readers further down the list are not restarted and the
// action fails.
bool DeviceOperations::restartReaders(const std::string *serialText) {
    const HDEVINFO list =
        tree_.SetupDiGetClassDevs(&GUID_DEVCLASS_SMARTCARDREADER, nullptr, nullptr, DIGCF_PRESENT | DIGCF_PROFILE);
    if (list == INVALID_HANDLE_VALUE) {
        printError("SetupDiGetClassDevs", tree_.GetLastError());
        return false;
    }
    auto destroyList = onScopeExit([&] { tree_.SetupDiDestroyDeviceInfoList(list); });
    return walk(list, [&](SP_DEVINFO_DATA &data) {
        if (!hasMatchingAncestor(data.DevInst, serialText)) return true;
        SP_PROPCHANGE_PARAMS params{};
        // The header's cbSize covers the header alone, while the call below is given the size of
        // the whole structure.
        params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
        params.StateChange = DICS_PROPCHANGE;
        params.Scope = DICS_FLAG_CONFIGSPECIFIC;
        // With the configuration-specific scope, 0 stands for the current hardware profile.
        params.HwProfile = 0;
        // The parameters are stored for this device first, because the installer call that follows
        // takes the requested state change from them.
        if (!tree_.SetupDiSetClassInstallParams(list, &data, &params.ClassInstallHeader,
                                                sizeof params)) {
            printError("SetupDiSetClassInstallParams", tree_.GetLastError());
            return false;
        }
        if (!tree_.SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list, &data)) {
            printError("SetupDiCallClassInstaller: DIF_PROPERTYCHANGE", tree_.GetLastError());
            return false;
        }
        // Restarts of several tokens must not overlap.
        tree_.Sleep(kPauseAfterRestartMs);
        return true;
    });
}

bool DeviceOperations::isTokenReader(DEVINST device) { return hasMatchingAncestor(device, nullptr); }

bool DeviceOperations::isReaderOfToken(DEVINST device, const std::string &serialText) {
    return hasMatchingAncestor(device, &serialText);
}

// Starts at the parent, so the device's own id is not tested. Product, vendor and serial must all
// occur in the same ancestor's id: VID_E7A4&PID_0030 followed by 0012AB3F matches the serial
// 0012AB3F. The climb ends at the first match or when a call fails, as CM_Get_Parent does at the
// root; a failure counts as no match and is not printed.
bool DeviceOperations::hasMatchingAncestor(DEVINST device, const std::string *serialText) {
    DEVINST current = 0;
    if (tree_.CM_Get_Parent(&current, device, 0) != CR_SUCCESS) return false;
    for (;;) {
        char buffer[kDeviceIdBufferSize];
        if (tree_.CM_Get_Device_ID(current, buffer, sizeof buffer, 0) != CR_SUCCESS) return false;
        const std::string id(buffer);
        if (contains(id, "PID_0030") && contains(id, "VID_E7A4") &&
            (!serialText || id.find(*serialText) != std::string::npos))
            return true;
        DEVINST parent = 0;
        if (tree_.CM_Get_Parent(&parent, current, 0) != CR_SUCCESS) return false;
        current = parent;
    }
}

}  // namespace helper
