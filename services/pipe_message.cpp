/*
 * Converts a command or status with its 32-bit value to eight bytes and back, using shifts so that
 * the host's byte order does not matter: 0x01020304 travels as 04 03 02 01.
 */
#include "services/pipe_message.h"

PipeMessage PipeMessage::request(std::uint8_t command, std::uint32_t argument) {
    PipeMessage m;
    m.command = command;
    m.argument = argument;
    return m;
}

PipeMessage PipeMessage::reply(std::uint32_t status) { return request(0, status); }

PipeMessage::Bytes PipeMessage::toBytes() const {
    return {command, 0, 0, 0,
            static_cast<std::uint8_t>(argument), static_cast<std::uint8_t>(argument >> 8),
            static_cast<std::uint8_t>(argument >> 16), static_cast<std::uint8_t>(argument >> 24)};
}

PipeMessage PipeMessage::fromBytes(const Bytes &b) {
    PipeMessage m;
    m.command = b[0];
    // Each byte is widened before its shift: as a plain int, a top byte of 128 or more would reach
    // the sign bit.
    m.argument = std::uint32_t(b[4]) | std::uint32_t(b[5]) << 8 | std::uint32_t(b[6]) << 16 |
                 std::uint32_t(b[7]) << 24;
    return m;
}
