#pragma once
// The one record of the device-service channel: 8 bytes, little-endian.
//   byte 0     command (1, 2, 3 or 9) in a request, 0 in a reply
//   bytes 1-3  zero
//   bytes 4-7  argument (request) or status (reply), unsigned 32-bit
// A receiver looks only at byte 0 and at the argument its command uses.
#include <array>
#include <cstdint>

enum PipeCommand : std::uint8_t {
    RestartAllDevicesCommand = 1,
    RestartDeviceCommand = 2,
    RemoveUnusedDevicesCommand = 3,
    StopCommand = 9,
};

enum PipeStatus : std::uint32_t {
    UnknownCommandStatus = 0,
    SuccessStatus = 1,
    FailureStatus = 2,
};

struct PipeMessage {
    static constexpr std::size_t kSize = 8;
    using Bytes = std::array<std::uint8_t, kSize>;

    std::uint8_t command = 0;
    std::uint32_t argument = 0;  // the status in a reply

    static PipeMessage request(std::uint8_t command, std::uint32_t argument = 0);
    static PipeMessage reply(std::uint32_t status);
    std::uint32_t status() const { return argument; }

    Bytes toBytes() const;  // bytes 1 to 3 always zero
    static PipeMessage fromBytes(const Bytes &bytes);
};
