// Helpers for cipher-context tests: a context with a deterministic random
// callback and one-call wrappers that report the library's codes.
#pragma once

#include "vlcrypt/vl_crypt.h"

#include "testing/hex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vlcrypt_test {

using vltest::Bytes;

// A library context whose random callback returns a fixed pattern.
class LibraryContext {
public:
    LibraryContext();
    ~LibraryContext();
    LibraryContext(const LibraryContext &) = delete;
    LibraryContext &operator=(const LibraryContext &) = delete;
    vl_crypt_ctx *get() const { return ctx_; }

private:
    vl_crypt_ctx *ctx_ = nullptr;
};

struct CipherSpec {
    int type;
    int mode;
    int meshing = VL_CRYPT_MESHING_DEFAULT;
    std::uint32_t section = 0;
    std::uint32_t segment = 0;
};

// The parameters of spec (its type aside) with iv, which data must outlive.
vl_crypt_cipher_params cipherParams(const CipherSpec &spec, const Bytes &iv);

// Encrypts or decrypts data in one call per chunk (chunk 0: one call).
// Returns the output; the code of a failing call is stored in *rc.
Bytes runCipher(vl_crypt_ctx *ctx, const CipherSpec &spec, const Bytes &key, const Bytes &iv, const Bytes &data,
                bool decrypt, std::size_t chunk = 0, int *rc = nullptr);

struct MacSpec {
    int type;
    int meshing = VL_CRYPT_MESHING_DEFAULT;
    std::uint32_t section = 0;
    std::uint32_t master_section = 0;
};

Bytes runMac(vl_crypt_ctx *ctx, const MacSpec &spec, const Bytes &key, const Bytes &iv, const Bytes &msg,
             std::size_t mac_len, std::size_t chunk = 0);

// pt[i] = i mod 256
Bytes countingBytes(std::size_t len);

}  // namespace vlcrypt_test
