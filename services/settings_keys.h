#pragma once
// Every key of settings.ini in one place: its path ("Group/Key", or the bare
// key for the top level), its default and, for numbers, the accepted range.
#include <climits>

namespace settingskeys {

struct IntKey {
    const char *path;
    int fallback;
    int min = INT_MIN;
    int max = INT_MAX;
};
struct BoolKey {
    const char *path;
    bool fallback;
};
struct StringKey {
    const char *path;
    const char *fallback;
};

// Time-outs are given in seconds and become millisecond timers (int): a
// value outside 1 .. INT_MAX / 1000 seconds would give a negative or zero
// timer, so it is treated like a value that does not convert.
inline constexpr int kMaxTimeoutSeconds = INT_MAX / 1000;

// Typed keys: a missing (or, for numbers, unusable) value yields the default
// and marks the store changed, so the next save writes it.
inline constexpr IntKey kProfilesCount{"ProfileSettings/ProfilesCountByDefault", 5};
inline constexpr IntKey kCorrectionSize{"Printer/CorrectionSize", 10};
inline constexpr IntKey kCurrentPrintedCount{"Printer/CurrentPrintedCount", 0};
inline constexpr BoolKey kEnablePrintingCorrection{"Printer/EnablePrintingCorrection", false};
inline constexpr IntKey kEnvelopesPerCorrection{"Printer/PrintedEnvelopesPerCorrection", 100};
inline constexpr StringKey kRawEncoding{"Printer/RawEncoding", "IBM866"};
inline constexpr BoolKey kRawPrint{"Printer/RawPrint", true};
inline constexpr IntKey kResetAllDrivesTimeout{"Token/ResetAllDrivesTimeout", 180, 1, kMaxTimeoutSeconds};
inline constexpr IntKey kResetDriveTimeout{"Token/ResetDriveTimeout", 60, 1, kMaxTimeoutSeconds};
inline constexpr BoolKey kManualReconnect{"Token/ManualReconnect", false};
inline constexpr IntKey kMaxUnusedDevices{"Token/MaxUnusedDevices", 500};
inline constexpr StringKey kAdminParamset{"KeyPairParameters/AdminKeyPairParamset", "B"};
inline constexpr StringKey kUserParamset{"KeyPairParameters/UserKeyPairParamset", "B"};
inline constexpr IntKey kWarnDays{"Certificate/WarnDays", 30};
inline constexpr BoolKey kCleanupStartExeKeys{"RegistryCleanup/CleanupStartExeKeysOnLaunch", false};

// Plain keys: a missing value is empty and changes nothing.
inline constexpr char kRecentBsFiles[] = "RecentlyUsedBsFiles";
inline constexpr char kRecentRootCerts[] = "RecentlyUsedRootCerts";
inline constexpr char kRecentCaCerts[] = "RecentlyUsedCaCerts";
inline constexpr char kRecentCrls[] = "RecentlyUsedCrls";
inline constexpr char kRecentFirmwares[] = "RecentlyUsedFirmwares";
inline constexpr char kLastFirmwaresForUpdate[] = "LastTimeUsedFirmwaresForUpdate";
inline constexpr char kLastFirmwaresForInit[] = "LastTimeUsedFirmwaresForInit";
inline constexpr char kLastCrls[] = "LastTimeUsedCrls";
inline constexpr char kLastBusinessSystemFileName[] = "LastTimeUsedBusinessSystemFileName";
inline constexpr char kPrinterName[] = "Printer/Name";

// Read only: the program never writes the database group.
inline constexpr char kDbConnectionString[] = "Database/ConnectionString";
inline constexpr char kDbConnectOptions[] = "Database/ConnectOptions";

// Read only: the program that starts the device-service helper with
// administrator rights (pkexec, for one); empty or missing: the helper is
// started directly.
inline constexpr char kDeviceServiceLauncher[] = "DeviceService/ElevationLauncher";

// The certificate skip list: an array of {Thumbprint, Comment}.
inline constexpr char kSkipListGroup[] = "CertificateSkipList";
inline constexpr char kSkipListArray[] = "List";
inline constexpr char kSkipListThumbprint[] = "Thumbprint";
inline constexpr char kSkipListComment[] = "Comment";

}  // namespace settingskeys
