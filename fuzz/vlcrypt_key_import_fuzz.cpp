// Keys handed to the software GOST library from outside (a token's public
// key, a peer's key in an agreement, a private scalar read back): key-pair
// import with and without the on-curve check, for every curve and unknown
// curve ids, then signing, verification and VKO with what was imported. An
// imported key reads back as given, and a checked pair verifies what it signs.
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/vlcrypt_context.h"

#include "vlcrypt/vl_crypt.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int kCurves[] = {VL_CRYPT_CURVE_TC26_256_A, VL_CRYPT_CURVE_CPRO_A,     VL_CRYPT_CURVE_CPRO_B,
                           VL_CRYPT_CURVE_CPRO_C,     VL_CRYPT_CURVE_TC26_512_A, VL_CRYPT_CURVE_TC26_512_B,
                           VL_CRYPT_CURVE_TC26_512_C};

struct Key {
    vl_crypt_ec_key *key = nullptr;
    ~Key() { vl_crypt_ec_key_destroy(key); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzsupport::FuzzInput in(data, size);
    const std::uint8_t selector = in.byte();
    // Mostly real curves; one selector in eight gives the id as it stands.
    const int curve = selector % 8 < 7 ? kCurves[selector % 8] : in.byte();
    const int check = (selector >> 3) & 1;
    const int hashType = (selector >> 4) % 4;  // 3 is no hash the library knows
    const std::vector<std::uint8_t> pub = in.bytes(in.byte());
    const std::vector<std::uint8_t> priv = in.bytes(in.byte() % 80);
    const std::vector<std::uint8_t> ukm = in.bytes(in.byte() % 24);
    const std::vector<std::uint8_t> peer = in.rest();

    Key key;
    if (vl_crypt_ec_key_create(fuzzsupport::vlcryptContext(), VL_CRYPT_ALG_GOST3410, curve, &key.key) != VL_CRYPT_OK)
        return 0;
    if (vl_crypt_ec_set_key_pair(key.key, pub.empty() ? nullptr : pub.data(), pub.size(),
                                 priv.empty() ? nullptr : priv.data(), priv.size(), check) != VL_CRYPT_OK)
        return 0;
    // An imported key reads back as it was given.
    std::uint8_t out[256];
    std::size_t outLen = sizeof out;
    if (vl_crypt_ec_get_public_key(key.key, out, &outLen) == VL_CRYPT_OK && !pub.empty() &&
        std::vector<std::uint8_t>(out, out + outLen) != pub)
        __builtin_trap();
    outLen = sizeof out;
    if (vl_crypt_ec_get_private_key(key.key, out, &outLen) == VL_CRYPT_OK && check && !priv.empty() &&
        std::vector<std::uint8_t>(out, out + outLen) != priv)
        __builtin_trap();
    const std::size_t keySize = vl_crypt_ec_key_size(curve);
    const std::vector<std::uint8_t> digest(keySize, 0x3C);
    std::uint8_t signature[128];
    std::size_t sigLen = sizeof signature;
    if (!priv.empty() && vl_crypt_ec_sign(key.key, digest.data(), digest.size(), signature, &sigLen) == VL_CRYPT_OK &&
        check && !pub.empty() && vl_crypt_ec_verify(key.key, digest.data(), digest.size(), signature, sigLen) != VL_CRYPT_OK)
        __builtin_trap();  // a checked key pair verifies its own signature
    vl_crypt_ec_verify(key.key, digest.data(), digest.size(), peer.data(), peer.size() < 128 ? peer.size() : 128);
    if (!priv.empty()) {
        std::uint8_t agreed[64];
        std::size_t agreedLen = sizeof agreed;
        vl_crypt_ec_vko(hashType, key.key, peer.empty() ? nullptr : peer.data(), peer.size(),
                        ukm.empty() ? nullptr : ukm.data(), ukm.size(), agreed, &agreedLen);
    }
    return 0;
}
