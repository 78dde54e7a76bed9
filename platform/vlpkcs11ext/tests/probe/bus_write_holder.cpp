// Holds the bus's write lock from a process of its own, as another program
// on the machine writing to the bus would, until told to let go. The bus
// comes from VLTOKEN_BUS.
//
// Usage: vlpkcs11ext_bus_write_holder SECONDS
// Prints a line once it holds the lock, then holds it until a byte (or the
// end) arrives on its standard input, or for SECONDS at most. Exits 0 when
// told before its time ran out, 3 when the time ran out, 1 on an error.
#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/token_bus.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv) {
    const int seconds = argc == 2 ? std::atoi(argv[1]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: vlpkcs11ext_bus_write_holder SECONDS\n");
        return 2;
    }
    try {
        auto bus = tokenbus::Bus::openExisting(tokenbus::busDirFromEnvironment());
        tokenbus::Transaction hold(bus->database());
        std::puts("held");
        std::fflush(stdout);
        pollfd told{0, POLLIN, 0};
        int rc;
        while ((rc = poll(&told, 1, seconds * 1000)) < 0 && errno == EINTR) {
        }
        return rc > 0 ? 0 : 3;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vlpkcs11ext_bus_write_holder: %s\n", e.what());
        return 1;
    }
}
