#include "workflows/device_preparation.h"

#include "services/device_service.h"
#include "token/classes/token_monitor.h"

#include <exception>

void cleanUpDevicesAndRescan(unsigned maxUnusedDevices)
{
    try {
        if (countUnusedDevices(maxUnusedDevices))
            removeUnusedDevices();
    } catch (const std::exception &) {
        // A clean-up that cannot count is simply skipped.
    }
    TokenMonitor::instance().rescan();
}
