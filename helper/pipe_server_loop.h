#pragma once
// Answers the workstation's requests on the client end of its pipe, one at a
// time in the order received, until the stop command has been answered.
#include "helper/device_operations.h"
#include "services/pipe_message.h"

#include <string>

namespace helper {

// The reply to one request: the outcome of the device action it names, or
// UnknownCommandStatus for a command the helper does not have.
PipeMessage answerRequest(const PipeMessage &request, DeviceOperations &operations);

// 0 after answering the stop command; 1 when the pipe cannot be opened, read
// or written (the workstation ended or closed its end). Prints nothing itself.
int servePipe(const std::string &pipeName, DeviceOperations &operations);

}  // namespace helper
