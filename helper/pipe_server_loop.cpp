#include "helper/pipe_server_loop.h"

#include "services/pipe_connection.h"

#include <exception>

namespace helper {

namespace {

std::uint32_t statusOf(bool succeeded) { return succeeded ? SuccessStatus : FailureStatus; }

}  // namespace

int servePipe(const std::string &pipeName, DeviceOperations &operations) {
    try {
        PipeConnection pipe(pipeName, 0);
        for (;;) {
            const PipeMessage request = pipe.read();
            std::uint32_t status = UnknownCommandStatus;
            switch (request.command) {
            case RestartAllDevicesCommand:
                status = statusOf(operations.restartAllTokenReaders());
                break;
            case RestartDeviceCommand:
                status = statusOf(operations.restartTokenReader(toSerialHex(request.argument)));
                break;
            case RemoveUnusedDevicesCommand:
                status = statusOf(operations.removeNonPresentDevices());
                break;
            case StopCommand:
                status = SuccessStatus;
                break;
            default:
                break;
            }
            pipe.write(PipeMessage::reply(status));
            if (request.command == StopCommand) {
                pipe.close();
                return 0;
            }
        }
    } catch (const std::exception &) {
        return 1;
    }
}

}  // namespace helper
