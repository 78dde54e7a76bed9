// Wrapped keys as they arrive from outside (CryptoPro and GOST 28147-89 key
// wrap, plain and with KEK diversification): every cipher type, the UKM
// length as the record gives it, the MAC check, and output buffers of any
// length.
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/vlcrypt_context.h"

#include "vlcrypt/vl_crypt.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kCiphers[] = {VL_CRYPT_CIPHER_GOST89_Z,      VL_CRYPT_CIPHER_GOST89_CPRO_A, VL_CRYPT_CIPHER_GOST89_CPRO_B,
                            VL_CRYPT_CIPHER_GOST89_CPRO_C, VL_CRYPT_CIPHER_GOST89_CPRO_D, VL_CRYPT_CIPHER_MAGMA,
                            VL_CRYPT_CIPHER_KUZNYECHIK};

}  // namespace

// Layout: cipher, variant, UKM length, output length, KEK length, then the
// KEK, the 16 UKM bytes, the 32 encrypted bytes and the 4 MAC bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzsupport::FuzzInput in(data, size);
    const int cipher = kCiphers[in.byte() % 7];
    const bool diversified = in.byte() & 1;
    vl_crypt_wrapped_key wrapped{};
    wrapped.ukm_len = in.byte();
    const std::size_t outLen = in.byte() % 72;
    const std::vector<std::uint8_t> kek = in.bytes(in.byte() % 48);
    std::memcpy(wrapped.ukm, in.padded(sizeof wrapped.ukm).data(), sizeof wrapped.ukm);
    std::memcpy(wrapped.encrypted_key, in.padded(sizeof wrapped.encrypted_key).data(), sizeof wrapped.encrypted_key);
    std::memcpy(wrapped.mac, in.padded(sizeof wrapped.mac).data(), sizeof wrapped.mac);

    std::vector<std::uint8_t> out(outLen + 1);
    const auto unwrap = diversified ? vl_crypt_key_unwrap_diversified : vl_crypt_key_unwrap;
    const int rc = unwrap(fuzzsupport::vlcryptContext(), cipher, kek.empty() ? nullptr : kek.data(), kek.size(), &wrapped,
                          out.data(), outLen);
    if (rc == VL_CRYPT_OK) {
        // What came out (a 32-byte key, whatever room it was given) wraps
        // back to the same record.
        vl_crypt_wrapped_key again{};
        const auto wrap = diversified ? vl_crypt_key_wrap_diversified : vl_crypt_key_wrap;
        if (wrap(fuzzsupport::vlcryptContext(), cipher, kek.data(), kek.size(), out.data(), 32, wrapped.ukm,
                 wrapped.ukm_len, &again) != VL_CRYPT_OK ||
            std::memcmp(again.encrypted_key, wrapped.encrypted_key, sizeof again.encrypted_key) != 0 ||
            std::memcmp(again.mac, wrapped.mac, sizeof again.mac) != 0)
            __builtin_trap();
    }
    return 0;
}
