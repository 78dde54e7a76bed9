// The module's GOST work, all of it in software through vl_crypt.
//
// Byte order at the token's border: keys and public points as vl_crypt has
// them (little-endian, x || y); a signature as the byte reversal of
// vl_crypt's r || s, which is the order OpenSSL's GOST side uses; digests are
// passed to vl_crypt unchanged.
#pragma once

#include "platform/vlpkcs11ext/attributes.h"

#include <memory>
#include <optional>

struct vl_crypt_ctx;
struct vl_crypt_hash_obj;

namespace vlp11 {

struct Curve {
    int id;                  // vl_crypt curve id
    std::size_t keySize;     // 32 or 64 bytes
    CK_KEY_TYPE keyType;     // CKK_GOSTR3410 or CKK_GOSTR3410_512
};

// The curve of a CKA_GOSTR3410_PARAMS value (DER of the OID); none for an unknown set.
std::optional<Curve> curveForParamset(const Bytes &der);
// The GOST R 34.11-2012 digest parameters that go with a key size.
Bytes defaultDigestParams(std::size_t keySize);

class Digest {
public:
    explicit Digest(vl_crypt_hash_obj *hash, std::size_t size) : hash_(hash), size_(size) {}
    ~Digest();
    void update(const std::uint8_t *data, std::size_t len);
    Bytes finish();
    std::size_t size() const { return size_; }

private:
    vl_crypt_hash_obj *hash_;
    std::size_t size_;
};

class GostCrypto {
public:
    GostCrypto();  // throws std::runtime_error when the library context cannot be made
    ~GostCrypto();
    GostCrypto(const GostCrypto &) = delete;
    GostCrypto &operator=(const GostCrypto &) = delete;

    CK_RV generateKeyPair(const Curve &curve, Bytes &privateKey, Bytes &publicKey);
    CK_RV sign(const Curve &curve, const Bytes &privateKey, const std::uint8_t *digest, std::size_t len, Bytes &signature);
    CK_RV verify(const Curve &curve, const Bytes &publicKey, const std::uint8_t *digest, std::size_t len,
                 const std::uint8_t *signature, std::size_t sigLen);
    // VKO with hash type 0 (GOST R 34.11-94) or 1 (GOST R 34.11-2012, 256 bits).
    CK_RV vko(int hashType, const Curve &curve, const Bytes &privateKey, const Bytes &peer, const Bytes &ukm, Bytes &out);
    // CKM_GOSTR3411, CKM_GOSTR3411_12_256 or CKM_GOSTR3411_12_512; null for any other mechanism.
    std::unique_ptr<Digest> digest(CK_MECHANISM_TYPE mechanism);
    // A firmware image's signature over its bytes from offset 142, by the token's verification key.
    bool verifyFirmware(const Bytes &paramset, const Bytes &publicKey, const Bytes &image);

    static CK_RV random(std::uint8_t *buf, std::size_t len);  // the OS generator

private:
    vl_crypt_ctx *ctx_ = nullptr;
};

}  // namespace vlp11
