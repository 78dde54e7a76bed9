// Records on the channel between the workstation and its device-service
// helper: messages of any length sent into a real channel and read by its
// reading end (the one both ends share), each accepted request answered as
// the helper answers it on a device tree with tokens, and the reply read
// back. A malformed record ends the channel, as it does in the program; the
// next record gets a new one.
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/temp_folder.h"

#include "helper/device_operations.h"
#include "helper/pipe_server_loop.h"
#include "platform/devtree/memory_device_tree.h"
#include "services/pipe_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr char kPipeName[] = "fuzz-channel";
std::string runtimeFolder;

// The workstation's end of a channel and a raw client socket standing in for
// the other end, so that records of any length can be sent.
struct Channel {
    std::unique_ptr<PipeConnection> end;
    int peer = -1;

    ~Channel() { drop(); }
    void drop() {
        if (peer >= 0) ::close(peer);
        peer = -1;
        end.reset();
    }
    void open() {
        end = std::make_unique<PipeConnection>(kPipeName, PipeConnection::kServerMode);
        end->allowClientProcess(getpid());
        peer = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = runtimeFolder + "/telvoinit-pipe-" + kPipeName + "/pipe";
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (peer < 0 || connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            !end->waitForClient(2000))
            std::abort();  // the channel's layout changed: the target needs the new one
    }
};

Channel channel;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    runtimeFolder = fuzzsupport::privateTempFolder("vl-fuzz-pipe");
    setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzsupport::FuzzInput in(data, size);
    devtree::MemoryDeviceTree tree;
    tree.addToken("0A0B0C0D");
    tree.addToken("12345678", false);
    std::ostringstream printed;
    helper::DeviceOperations operations(tree, printed);
    for (int records = 0; in.remaining() > 0 && records < 16; ++records) {
        const std::vector<std::uint8_t> record = in.bytes(in.byte() % 12);
        if (!channel.end) channel.open();
        if (send(channel.peer, record.data(), record.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(record.size())) {
            channel.drop();
            continue;
        }
        try {
            const PipeMessage request = channel.end->read();
            channel.end->write(helper::answerRequest(request, operations));
        } catch (const std::exception &) {
            channel.drop();
            continue;
        }
        std::uint8_t reply[16];
        const ssize_t n = recv(channel.peer, reply, sizeof reply, 0);
        // A reply is 8 bytes: command 0, bytes 1 to 3 zero, a known status.
        if (n != 8 || reply[0] || reply[1] || reply[2] || reply[3] || reply[5] || reply[6] || reply[7] ||
            reply[4] > FailureStatus)
            __builtin_trap();
    }
    return 0;
}
