#pragma once
// The device-installation calls the device service makes, as one interface.
// Names, records, flags and result codes keep the values the calls have on the
// workstation's original platform, so the device code reads the same here.
#include <cstddef>
#include <cstdint>

namespace devtree {

using DWORD = std::uint32_t;
using DEVINST = std::uint32_t;
using CONFIGRET = std::uint32_t;
using DI_FUNCTION = std::uint32_t;

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
bool operator==(const Guid &a, const Guid &b);
inline bool operator!=(const Guid &a, const Guid &b) { return !(a == b); }

inline constexpr Guid GUID_DEVCLASS_SMARTCARDREADER = {
    0x50DD5230, 0xBA8A, 0x11D1, {0xBF, 0x5D, 0x00, 0x00, 0xF8, 0x05, 0xF5, 0x30}};
inline constexpr Guid GUID_DEVCLASS_USB = {
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr Guid GUID_DEVCLASS_SYSTEM = {
    0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// An opaque device information list; null stands for INVALID_HANDLE_VALUE.
struct DeviceInfoList;
using HDEVINFO = DeviceInfoList *;
inline const HDEVINFO INVALID_HANDLE_VALUE = nullptr;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    Guid ClassGuid;
    DEVINST DevInst;
    std::uintptr_t Reserved;
};

struct SP_CLASSINSTALL_HEADER {
    DWORD cbSize;
    DI_FUNCTION InstallFunction;
};

struct SP_PROPCHANGE_PARAMS {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    DWORD StateChange;
    DWORD Scope;
    DWORD HwProfile;
};
static_assert(sizeof(SP_CLASSINSTALL_HEADER) == 8);
static_assert(sizeof(SP_PROPCHANGE_PARAMS) == 20);

// SetupDiGetClassDevs flags.
inline constexpr DWORD DIGCF_PRESENT = 0x02;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x04;
inline constexpr DWORD DIGCF_PROFILE = 0x08;

// Class-installer functions and property-change parameters.
inline constexpr DI_FUNCTION DIF_REMOVE = 0x05;
inline constexpr DI_FUNCTION DIF_PROPERTYCHANGE = 0x12;
inline constexpr DWORD DICS_PROPCHANGE = 3;
inline constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 2;

// Configuration-manager results.
inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
inline constexpr CONFIGRET CR_NO_SUCH_DEVINST = 0x0D;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
inline constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;
inline constexpr CONFIGRET CR_FAILURE = 0x13;

// Node status bits reported for a present device.
inline constexpr DWORD DN_DRIVER_LOADED = 0x02;
inline constexpr DWORD DN_STARTED = 0x08;

// Last-error values the device calls set.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
inline constexpr DWORD ERROR_NO_CLASSINSTALL_PARAMS = 0xE0000215;

// One machine's device tree. Every call behaves as its namesake: results and
// failures go through the return value and, for the SetupDi calls, through
// GetLastError of the calling thread.
class DeviceTree {
public:
    virtual ~DeviceTree() = default;

    virtual HDEVINFO SetupDiGetClassDevs(const Guid *classGuid, const char *enumerator,
                                         void *hwndParent, DWORD flags) = 0;
    virtual bool SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, SP_DEVINFO_DATA *data) = 0;
    virtual bool SetupDiSetClassInstallParams(HDEVINFO list, SP_DEVINFO_DATA *data,
                                              const SP_CLASSINSTALL_HEADER *params,
                                              DWORD paramsSize) = 0;
    virtual bool SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO list,
                                           SP_DEVINFO_DATA *data) = 0;
    virtual bool SetupDiDestroyDeviceInfoList(HDEVINFO list) = 0;

    virtual CONFIGRET CM_Get_Parent(DEVINST *parent, DEVINST device, DWORD flags) = 0;
    // Writes the instance id and its terminating zero; CR_BUFFER_SMALL when they do not fit.
    virtual CONFIGRET CM_Get_Device_ID(DEVINST device, char *buffer, DWORD bufferLen,
                                       DWORD flags) = 0;
    virtual CONFIGRET CM_Get_DevNode_Status(DWORD *status, DWORD *problem, DEVINST device,
                                            DWORD flags) = 0;

    virtual void Sleep(DWORD milliseconds) = 0;
    virtual DWORD GetLastError() = 0;
};

}  // namespace devtree
