// Cipher and MAC parameters as callers pass them on (modes, key meshing,
// section and segment sizes, IVs and MGM's associated data of any length),
// for every cipher: initialisation, then the data in two pieces, encrypting
// or decrypting (in place or not) or computing a MAC, and an MGM tag.
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/vlcrypt_context.h"

#include "vlcrypt/cipher_ctx.h"
#include "vlcrypt/vl_crypt.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int kCiphers[] = {VL_CRYPT_CIPHER_GOST89_Z,      VL_CRYPT_CIPHER_GOST89_CPRO_A, VL_CRYPT_CIPHER_GOST89_CPRO_B,
                            VL_CRYPT_CIPHER_GOST89_CPRO_C, VL_CRYPT_CIPHER_GOST89_CPRO_D, VL_CRYPT_CIPHER_MAGMA,
                            VL_CRYPT_CIPHER_KUZNYECHIK};

struct Cipher {
    vl_crypt_cipher_ctx *ctx = nullptr;
    ~Cipher() { vl_crypt_cipher_destroy(ctx); }
};

// Small numbers most of the time, any 32-bit value now and then.
std::uint32_t smallOrAny(fuzzsupport::FuzzInput &in) {
    const std::uint8_t b = in.byte();
    return b & 0x80 ? in.u32() : b;
}

void crypt(vl_crypt_cipher_ctx *ctx, bool decrypt, bool inPlace, std::vector<std::uint8_t> &data, std::size_t split) {
    std::vector<std::uint8_t> out(data.size());
    std::size_t done = 0;
    for (std::size_t piece : {split, data.size() - split}) {
        int rc;
        if (inPlace)
            rc = decrypt ? vl_crypt_cipher_decrypt_in_place(ctx, data.data() + done, piece)
                         : vl_crypt_cipher_encrypt_in_place(ctx, data.data() + done, piece);
        else
            rc = decrypt ? vl_crypt_cipher_decrypt(ctx, data.data() + done, out.data() + done, piece)
                         : vl_crypt_cipher_encrypt(ctx, data.data() + done, out.data() + done, piece);
        if (rc != VL_CRYPT_OK) return;
        done += piece;
    }
    std::uint8_t tag[16];
    vl_crypt_mgm_tag(ctx, tag, 1 + data.size() % sizeof tag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzsupport::FuzzInput in(data, size);
    const int type = kCiphers[in.byte() % 7];
    const std::uint8_t operation = in.byte();
    const std::vector<std::uint8_t> key = in.bytes(in.byte() % 40);
    Cipher cipher;
    if (vl_crypt_cipher_create(fuzzsupport::vlcryptContext(), type, &cipher.ctx) != VL_CRYPT_OK) return 0;

    const bool mac = operation % 3 == 2;
    std::vector<std::uint8_t> iv, aad;
    int rc;
    if (mac) {
        vl_crypt_mac_params p{};
        p.key_meshing = smallOrAny(in);
        p.section_size = smallOrAny(in);
        p.master_section_size = smallOrAny(in);
        iv = in.bytes(in.byte() % 72);
        p.iv = iv.empty() ? nullptr : iv.data();
        p.iv_len = static_cast<std::uint32_t>(iv.size());
        rc = vl_crypt_mac_init(cipher.ctx, key.data(), key.size(), &p);
    } else {
        vl_crypt_cipher_params p{};
        p.mode = smallOrAny(in);
        p.key_meshing = smallOrAny(in);
        p.section_size = smallOrAny(in);
        p.segment_size = smallOrAny(in);
        iv = in.bytes(in.byte() % 72);
        aad = in.bytes(in.byte());
        p.iv = iv.empty() ? nullptr : iv.data();
        p.iv_len = static_cast<std::uint32_t>(iv.size());
        p.aad = aad.empty() ? nullptr : aad.data();
        p.aad_len = static_cast<std::uint32_t>(aad.size());
        rc = operation % 3 == 1 ? vl_crypt_cipher_decrypt_init(cipher.ctx, key.data(), key.size(), &p)
                                : vl_crypt_cipher_encrypt_init(cipher.ctx, key.data(), key.size(), &p);
    }
    if (rc != VL_CRYPT_OK) return 0;
    const std::size_t splitByte = in.byte();
    std::vector<std::uint8_t> text = in.rest();
    const std::size_t split = text.empty() ? 0 : splitByte % (text.size() + 1);
    if (mac) {
        vl_crypt_mac_update(cipher.ctx, text.data(), split);
        vl_crypt_mac_update(cipher.ctx, text.data() + split, text.size() - split);
        std::uint8_t tag[16];
        std::size_t tagLen = sizeof tag;
        vl_crypt_mac_final(cipher.ctx, tag, &tagLen);
    } else {
        crypt(cipher.ctx, operation % 3 == 1, operation & 0x10, text, split);
    }
    return 0;
}
