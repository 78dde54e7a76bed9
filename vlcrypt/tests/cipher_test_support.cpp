/*
 * Drives the library's cipher and MAC calls from start to finish, so that a test can compare whole
 * outputs. Both runners create a cipher context, fill a parameter struct from the spec,
 * initialise, feed the input in steps and destroy the context. They differ in how they report
 * errors: the cipher runner hands back a code and stops at the first failure, while the MAC runner
 * records a test failure at each call that goes wrong. The parameter struct only borrows the IV
 * bytes, so the vector behind it has to stay alive while the struct is in use.
 */
#include "vlcrypt/tests/cipher_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace vlcrypt_test {

namespace {
// The bytes depend only on their position, so every call yields the same sequence: 0x3c, then 0x3c
// ^ 0x1d = 0x21, and so on.
int patternRandom(unsigned char *buf, size_t len) {
    for (size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(0x3c ^ (i * 29));
    return 0;
}
}  // namespace

LibraryContext::LibraryContext() {
    vl_crypt_config cfg{patternRandom, nullptr};
    if (vl_crypt_create(&cfg, &ctx_) != VL_CRYPT_OK) throw std::runtime_error("vl_crypt_create failed");
}

LibraryContext::~LibraryContext() { vl_crypt_destroy(ctx_); }

vl_crypt_cipher_params cipherParams(const CipherSpec &spec, const Bytes &iv) {
    vl_crypt_cipher_params p{};
    p.mode = static_cast<std::uint32_t>(spec.mode);
    p.key_meshing = static_cast<std::uint32_t>(spec.meshing);
    p.section_size = spec.section;
    p.segment_size = spec.segment;
    // An empty vector may still return a non-null pointer, so "no IV" is spelled out as null with
    // length 0.
    p.iv = iv.empty() ? nullptr : iv.data();
    p.iv_len = static_cast<std::uint32_t>(iv.size());
    return p;
}

Bytes runCipher(vl_crypt_ctx *ctx, const CipherSpec &spec, const Bytes &key, const Bytes &iv, const Bytes &data,
                bool decrypt, std::size_t chunk, int *rc) {
    int local = 0;
    int &code = rc ? *rc : local;
    vl_crypt_cipher_ctx *c = nullptr;
    code = vl_crypt_cipher_create(ctx, spec.type, &c);
    if (code != VL_CRYPT_OK) return {};
    vl_crypt_cipher_params p = cipherParams(spec, iv);
    // If initialisation fails, the loop below never runs and the output comes back zero-filled at
    // full length. Callers that expect errors must therefore look at the code, not at the size of
    // the result.
    code = decrypt ? vl_crypt_cipher_decrypt_init(c, key.data(), key.size(), &p)
                   : vl_crypt_cipher_encrypt_init(c, key.data(), key.size(), &p);
    Bytes out(data.size());
    // The step is at least 1 even for empty data. With 10 bytes and a chunk of 4 the calls get 4,
    // 4 and 2 bytes.
    std::size_t step = chunk ? chunk : std::max<std::size_t>(data.size(), 1);
    for (std::size_t off = 0; code == VL_CRYPT_OK && off < data.size(); off += step) {
        std::size_t len = std::min(step, data.size() - off);
        code = decrypt ? vl_crypt_cipher_decrypt(c, data.data() + off, out.data() + off, len)
                       : vl_crypt_cipher_encrypt(c, data.data() + off, out.data() + off, len);
    }
    vl_crypt_cipher_clear(c);
    vl_crypt_cipher_destroy(c);
    return out;
}

Bytes runMac(vl_crypt_ctx *ctx, const MacSpec &spec, const Bytes &key, const Bytes &iv, const Bytes &msg,
             std::size_t mac_len, std::size_t chunk) {
    vl_crypt_cipher_ctx *c = nullptr;
    EXPECT_EQ(vl_crypt_cipher_create(ctx, spec.type, &c), VL_CRYPT_OK);
    vl_crypt_mac_params p{};
    p.key_meshing = static_cast<std::uint32_t>(spec.meshing);
    p.section_size = spec.section;
    p.master_section_size = spec.master_section;
    p.iv = iv.empty() ? nullptr : iv.data();
    p.iv_len = static_cast<std::uint32_t>(iv.size());
    EXPECT_EQ(vl_crypt_mac_init(c, key.data(), key.size(), &p), VL_CRYPT_OK);
    std::size_t step = chunk ? chunk : std::max<std::size_t>(msg.size(), 1);
    for (std::size_t off = 0; off < msg.size(); off += step)
        EXPECT_EQ(vl_crypt_mac_update(c, msg.data() + off, std::min(step, msg.size() - off)), VL_CRYPT_OK);
    Bytes out(mac_len);
    size_t len = mac_len;
    EXPECT_EQ(vl_crypt_mac_final(c, out.data(), &len), VL_CRYPT_OK);
    // The final call reports through len how many bytes it wrote, and the result is cut to that.
    out.resize(len);
    vl_crypt_cipher_destroy(c);
    return out;
}

Bytes countingBytes(std::size_t len) {
    Bytes b(len);
    for (std::size_t i = 0; i < len; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

}  // namespace vlcrypt_test
