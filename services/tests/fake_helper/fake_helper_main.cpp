// A stand-in for the device-service helper in the client's tests: started by
// the client as "<program> server NAME", it answers over the real pipe as
// FAKE_HELPER_MODE says and appends each request ("command argument") to the
// file FAKE_HELPER_LOG.
//   answer  status 1, except 2 for command 2 with an even argument
//   vanish  opens its end, closes it, appends "vanished" and exits
#include "services/pipe_connection.h"

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3 || std::string(argv[1]) != "server") return 2;
    const char *modeText = std::getenv("FAKE_HELPER_MODE");
    const char *logPath = std::getenv("FAKE_HELPER_LOG");
    const std::string mode = modeText ? modeText : "answer";
    try {
        PipeConnection pipe(argv[2], 0);
        if (mode == "vanish") {
            pipe.close();
            if (logPath) std::ofstream(logPath, std::ios::app) << "vanished\n";
            return 0;
        }
        for (;;) {
            PipeMessage request = pipe.read();
            if (logPath) {
                std::ofstream(logPath, std::ios::app)
                    << int(request.command) << " " << request.argument << "\n";
            }
            std::uint32_t status = 1;
            if (request.command == RestartDeviceCommand && request.argument % 2 == 0) status = 2;
            pipe.write(PipeMessage::reply(status));
            if (request.command == StopCommand) return 0;
        }
    } catch (const std::exception &) {
        return 1;
    }
}
