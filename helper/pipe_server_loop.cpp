/*
 * Reads requests from the named pipe, runs the device action each one calls for and writes the
 * resulting status back. Actions run on the loop's own thread, so a reader restart with its pause
 * holds up the next read. Apart from the stop command, an exception ends the loop.
 */
#include "helper/pipe_server_loop.h"

#include "services/pipe_connection.h"

#include <exception>

namespace helper {

namespace {

std::uint32_t statusOf(bool succeeded) { return succeeded ? SuccessStatus : FailureStatus; }

}  // namespace

PipeMessage answerRequest(const PipeMessage &request, DeviceOperations &operations) {
    switch (request.command) {
    case RestartAllDevicesCommand:
        return PipeMessage::reply(statusOf(operations.restartAllTokenReaders()));
    case RestartDeviceCommand:
        return PipeMessage::reply(statusOf(operations.restartTokenReader(toSerialHex(request.argument))));
    case RemoveUnusedDevicesCommand:
        return PipeMessage::reply(statusOf(operations.removeNonPresentDevices()));
    case StopCommand:
        return PipeMessage::reply(SuccessStatus);
    default:
        return PipeMessage::reply(UnknownCommandStatus);
    }
}

int servePipe(const std::string &pipeName, DeviceOperations &operations) {
    try {
        PipeConnection pipe(pipeName, 0);
        for (;;) {
            const PipeMessage request = pipe.read();
            pipe.write(answerRequest(request, operations));
            // Tested after the write, so the sender gets its reply before the pipe closes.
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
