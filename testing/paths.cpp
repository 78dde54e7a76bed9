/*
 * Finds the source and build roots through environment variables, with compiled-in paths as
 * fallback, and derives the OpenSSL configuration paths from the build root.
 */
#include "testing/paths.h"

#include <cstdlib>

namespace vltest {

// A variable set to an empty string counts as unset.
static std::string fromEnvOr(const char *name, const char *fallback) {
    const char *v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string sourceDir() { return fromEnvOr("VL_SOURCE_DIR", VL_TESTING_SOURCE_DIR); }
std::string buildDir() { return fromEnvOr("VL_BUILD_DIR", VL_TESTING_BUILD_DIR); }
std::string gostPeerOpensslConf() { return buildDir() + "/testing/gost-peer.cnf"; }
std::string plainOpensslConf() { return buildDir() + "/testing/plain.cnf"; }

}  // namespace vltest
