/*
 * Runs a message through create, init, update and final on a fresh handle, and destroys it whether
 * or not hashing succeeded.
 */
#include "vlcrypt/tests/hash_test_support.h"

#include <algorithm>

namespace vlcrypt_test {

std::string hashInPieces(vl_crypt_ctx *ctx, int type, const vltest::Bytes &msg, const std::vector<size_t> &pieces) {
    vl_crypt_hash_obj *h = nullptr;
    if (vl_crypt_hash_create(ctx, type, &h) != VL_CRYPT_OK) return "";
    std::string result;
    if (vl_crypt_hash_init(h) == VL_CRYPT_OK) {
        size_t pos = 0, i = 0;
        while (pos < msg.size()) {
            // Sizes wrap around: {3, 5} splits 10 bytes into 3, 5 and 2. A non-empty msg needs at
            // least one nonzero size.
            size_t n = std::min(pieces[i++ % pieces.size()], msg.size() - pos);
            vl_crypt_hash_update(h, msg.data() + pos, n);
            pos += n;
        }
        unsigned char out[64];
        size_t len = sizeof out;
        if (vl_crypt_hash_final(h, out, &len) == VL_CRYPT_OK) result = vltest::toHex(out, len);
    }
    vl_crypt_hash_destroy(h);
    return result;
}

}  // namespace vlcrypt_test
