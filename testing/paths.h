#pragma once
#include <string>

namespace vltest {

std::string sourceDir();  // repository root
std::string buildDir();   // root of the build tree the tests belong to

// OpenSSL configuration files for separate `openssl` processes.
std::string gostPeerOpensslConf();  // Debian's GOST engine loaded as default
std::string plainOpensslConf();     // nothing loaded

}  // namespace vltest
