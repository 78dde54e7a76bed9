#include "token/scope_guard.h"

#include <cstdio>
#include <stdexcept>

namespace scope_guard_detail {

void reportEscapedException() noexcept
{
    // stdio rather than iostreams: nothing here may throw again.
    try {
        throw;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fputs("An error occured in scope guard\n", stderr);
    }
    std::fflush(stderr);
}

}  // namespace scope_guard_detail
