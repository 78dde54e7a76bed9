// Cipher and MAC parameters as callers pass them on (modes, key meshing,
// section and segment sizes, IVs and MGM's associated data of any length),
// for every cipher: initialisation, then the data in two pieces, encrypting
// or decrypting (in place or not) or computing a MAC, and an MGM tag. The
// output does not depend on where the data is cut between calls, and what
// is encrypted decrypts back to the text with the same tag.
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

using Bytes = std::vector<std::uint8_t>;

struct Cipher {
    vl_crypt_cipher_ctx *ctx = nullptr;
    ~Cipher() { vl_crypt_cipher_destroy(ctx); }
};

// Small numbers most of the time, any 32-bit value now and then.
std::uint32_t smallOrAny(fuzzsupport::FuzzInput &in) {
    const std::uint8_t b = in.byte();
    return b & 0x80 ? in.u32() : b;
}

// What one context made of the text: the output and, in MGM, the tag.
struct Outcome {
    bool ok = false;
    Bytes out, tag;
    bool operator!=(const Outcome &o) const { return ok != o.ok || out != o.out || tag != o.tag; }
};

// A fresh context of `type` set up with `p`, given the text in two pieces
// (the first `split` bytes, then the rest), in place or not.
Outcome crypt(int type, const Bytes &key, const vl_crypt_cipher_params &p, bool decrypt, bool inPlace, Bytes text,
              std::size_t split) {
    Outcome result;
    Cipher cipher;
    if (vl_crypt_cipher_create(fuzzsupport::vlcryptContext(), type, &cipher.ctx) != VL_CRYPT_OK) return result;
    const int init = decrypt ? vl_crypt_cipher_decrypt_init(cipher.ctx, key.data(), key.size(), &p)
                             : vl_crypt_cipher_encrypt_init(cipher.ctx, key.data(), key.size(), &p);
    if (init != VL_CRYPT_OK) return result;
    Bytes out(text.size() + 1);  // never a null buffer: the library refuses one even for no data
    std::size_t done = 0;
    for (std::size_t piece : {split, text.size() - split}) {
        int rc;
        if (inPlace)
            rc = decrypt ? vl_crypt_cipher_decrypt_in_place(cipher.ctx, text.data() + done, piece)
                         : vl_crypt_cipher_encrypt_in_place(cipher.ctx, text.data() + done, piece);
        else
            rc = decrypt ? vl_crypt_cipher_decrypt(cipher.ctx, text.data() + done, out.data() + done, piece)
                         : vl_crypt_cipher_encrypt(cipher.ctx, text.data() + done, out.data() + done, piece);
        if (rc != VL_CRYPT_OK) return result;
        done += piece;
    }
    result.ok = true;
    out.pop_back();
    result.out = inPlace ? text : out;
    std::uint8_t tag[16];
    const std::size_t tagLen = 1 + text.size() % sizeof tag;
    if (vl_crypt_mgm_tag(cipher.ctx, tag, tagLen) == VL_CRYPT_OK) result.tag.assign(tag, tag + tagLen);
    return result;
}

// The MAC of the text given in two pieces, or nothing when a call fails.
Bytes mac(int type, const Bytes &key, const vl_crypt_mac_params &p, const Bytes &text, std::size_t split) {
    Cipher cipher;
    if (vl_crypt_cipher_create(fuzzsupport::vlcryptContext(), type, &cipher.ctx) != VL_CRYPT_OK ||
        vl_crypt_mac_init(cipher.ctx, key.data(), key.size(), &p) != VL_CRYPT_OK ||
        vl_crypt_mac_update(cipher.ctx, text.data(), split) != VL_CRYPT_OK ||
        vl_crypt_mac_update(cipher.ctx, text.data() + split, text.size() - split) != VL_CRYPT_OK)
        return {};
    std::uint8_t tag[16];
    std::size_t tagLen = sizeof tag;
    if (vl_crypt_mac_final(cipher.ctx, tag, &tagLen) != VL_CRYPT_OK) return {};
    return Bytes(tag, tag + tagLen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzsupport::FuzzInput in(data, size);
    const int type = kCiphers[in.byte() % 7];
    const std::uint8_t operation = in.byte();
    const Bytes key = in.bytes(in.byte() % 40);
    const bool isMac = operation % 3 == 2;
    const bool decrypt = operation % 3 == 1;
    const bool inPlace = operation & 0x10;
    vl_crypt_mac_params macParams{};
    vl_crypt_cipher_params params{};
    Bytes iv, aad;
    if (isMac) {
        macParams.key_meshing = smallOrAny(in);
        macParams.section_size = smallOrAny(in);
        macParams.master_section_size = smallOrAny(in);
        iv = in.bytes(in.byte() % 72);
        macParams.iv = iv.empty() ? nullptr : iv.data();
        macParams.iv_len = static_cast<std::uint32_t>(iv.size());
    } else {
        params.mode = smallOrAny(in);
        params.key_meshing = smallOrAny(in);
        params.section_size = smallOrAny(in);
        params.segment_size = smallOrAny(in);
        iv = in.bytes(in.byte() % 72);
        aad = in.bytes(in.byte());
        params.iv = iv.empty() ? nullptr : iv.data();
        params.iv_len = static_cast<std::uint32_t>(iv.size());
        params.aad = aad.empty() ? nullptr : aad.data();
        params.aad_len = static_cast<std::uint32_t>(aad.size());
    }
    const std::size_t splitByte = in.byte();
    const Bytes text = in.rest();
    const std::size_t split = text.empty() ? 0 : splitByte % (text.size() + 1);

    // Where the data is cut between calls changes nothing.
    if (isMac) {
        const Bytes tag = mac(type, key, macParams, text, split);
        if (!tag.empty() && mac(type, key, macParams, text, 0) != tag) __builtin_trap();
        return 0;
    }
    const Outcome pieces = crypt(type, key, params, decrypt, inPlace, text, split);
    if (!pieces.ok) return 0;
    if (crypt(type, key, params, decrypt, !inPlace, text, 0) != pieces) __builtin_trap();
    // What was encrypted decrypts to the text, with the same MGM tag.
    if (!decrypt) {
        const Outcome back = crypt(type, key, params, true, inPlace, pieces.out, split);
        if (!back.ok || back.out != text || back.tag != pieces.tag) __builtin_trap();
    }
    return 0;
}
