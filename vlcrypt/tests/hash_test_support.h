// Hashing through a handle in pieces, for the hash tests.
#pragma once

#include "vlcrypt/vl_crypt.h"

#include "testing/hex.h"

#include <string>
#include <vector>

namespace vlcrypt_test {

// Hashes msg with a new handle of the given type, fed in pieces of the given
// sizes (cycled); returns the digest in hex, or "" when a call fails.
std::string hashInPieces(vl_crypt_ctx *ctx, int type, const vltest::Bytes &msg, const std::vector<size_t> &pieces);

}  // namespace vlcrypt_test
