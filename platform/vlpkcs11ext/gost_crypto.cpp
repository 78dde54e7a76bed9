/*
 * Does the module's GOST cryptography on top of the vl_crypt C library: digests, key pairs,
 * signatures, key agreement and the check of a firmware image. An encoded parameter set is first
 * looked up as a Curve, whose id and key size then drive the key operations. Each of those builds
 * a short-lived library key from raw bytes in the context that GostCrypto owns, and most turn the
 * library's result into a Cryptoki code. Signatures cross this layer in reversed byte order,
 * except in firmware images. A Digest comes from GostCrypto::digest ready for use, takes any
 * number of updates and is then finished.
 */
#include "platform/vlpkcs11ext/gost_crypto.h"

#include "vlcrypt/secure_mem.h"
#include "vlcrypt/vl_crypt.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace vlp11 {

namespace {

struct ParamsetRow {
    // The complete encoding, compared byte for byte, so nothing has to be parsed.
    Bytes der;
    Curve curve;
};

// Built once, on first use, and then shared; the language makes that first use thread-safe.
// Several encodings lead to the same curve (VL_CRYPT_CURVE_CPRO_A has three), so a curve does not
// tell which parameter set it came from. The key size and the key type go together: 32 with
// CKK_GOSTR3410, 64 with CKK_GOSTR3410_512.
const std::vector<ParamsetRow> &paramsets() {
    static const std::vector<ParamsetRow> rows = {
        {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}, {VL_CRYPT_CURVE_CPRO_A, 32, CKK_GOSTR3410}},
        {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02}, {VL_CRYPT_CURVE_CPRO_B, 32, CKK_GOSTR3410}},
        {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03}, {VL_CRYPT_CURVE_CPRO_C, 32, CKK_GOSTR3410}},
        {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x00}, {VL_CRYPT_CURVE_CPRO_A, 32, CKK_GOSTR3410}},
        {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x01}, {VL_CRYPT_CURVE_CPRO_C, 32, CKK_GOSTR3410}},
        {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01}, {VL_CRYPT_CURVE_TC26_256_A, 32, CKK_GOSTR3410}},
        {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x02}, {VL_CRYPT_CURVE_CPRO_A, 32, CKK_GOSTR3410}},
        {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x03}, {VL_CRYPT_CURVE_CPRO_B, 32, CKK_GOSTR3410}},
        {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x04}, {VL_CRYPT_CURVE_CPRO_C, 32, CKK_GOSTR3410}},
        {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01}, {VL_CRYPT_CURVE_TC26_512_A, 64, CKK_GOSTR3410_512}},
        {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x02}, {VL_CRYPT_CURVE_TC26_512_B, 64, CKK_GOSTR3410_512}},
        {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x03}, {VL_CRYPT_CURVE_TC26_512_C, 64, CKK_GOSTR3410_512}},
    };
    return rows;
}

// Adapts the system's random source to the library's callback, where 0 means success. It can serve
// while the context is still being created because random() is static.
int randomCallback(unsigned char *buf, size_t len) { return GostCrypto::random(buf, len) == CKR_OK ? 0 : 1; }

// Codes without a case of their own, such as VL_CRYPT_ERR_INVALID_ARGUMENT, end as
// CKR_FUNCTION_FAILED.
CK_RV mapError(int rc) {
    switch (rc) {
    case VL_CRYPT_OK: return CKR_OK;
    case VL_CRYPT_ERR_NO_MEMORY: return CKR_HOST_MEMORY;
    case VL_CRYPT_ERR_INVALID_KEY: return CKR_KEY_FUNCTION_NOT_PERMITTED;
    case VL_CRYPT_ERR_INVALID_SIGNATURE: return CKR_SIGNATURE_INVALID;
    case VL_CRYPT_ERR_INVALID_LENGTH: return CKR_DATA_LEN_RANGE;
    default: return CKR_FUNCTION_FAILED;
    }
}

// A vl_crypt key that is destroyed (and its scalar wiped) on every path.
struct Key {
    // Starts as null so that the destructor has a defined value even when creating the key fails.
    vl_crypt_ec_key *k = nullptr;
    ~Key() { vl_crypt_ec_key_destroy(k); }
};

// A key on the curve holding only the private scalar.
int loadPrivateKey(vl_crypt_ctx *ctx, const Curve &curve, const Bytes &privateKey, Key &key) {
    int rc = vl_crypt_ec_key_create(ctx, VL_CRYPT_ALG_GOST3410, curve.id, &key.k);
    // If this step fails, the key already created stays in the caller's Key and is destroyed
    // there.
    if (rc == VL_CRYPT_OK) rc = vl_crypt_ec_set_key_pair(key.k, nullptr, 0, privateKey.data(), privateKey.size(), 0);
    return rc;
}

// A key on the curve holding only the public point.
int loadPublicKey(vl_crypt_ctx *ctx, const Curve &curve, const Bytes &publicKey, Key &key) {
    int rc = vl_crypt_ec_key_create(ctx, VL_CRYPT_ALG_GOST3410, curve.id, &key.k);
    if (rc == VL_CRYPT_OK) rc = vl_crypt_ec_set_key_pair(key.k, publicKey.data(), publicKey.size(), nullptr, 0, 1);
    return rc;
}

}  // namespace

// Empty when no row matches exactly; the caller has to treat that as an unsupported parameter set.
std::optional<Curve> curveForParamset(const Bytes &der) {
    for (const auto &row : paramsets())
        if (row.der == der) return row.curve;
    return std::nullopt;
}

// Only the last byte depends on the key size: 64 gives 0x03, any other value 0x02.
Bytes defaultDigestParams(std::size_t keySize) {
    return {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, static_cast<std::uint8_t>(keySize == 64 ? 0x03 : 0x02)};
}

Digest::~Digest() { vl_crypt_hash_destroy(hash_); }

void Digest::update(const std::uint8_t *data, std::size_t len) { vl_crypt_hash_update(hash_, data, len); }

// Throws rather than returning a code, so callers need no check; the exported entry points turn
// what reaches them into a return value. The result is cut to the length the library reports.
Bytes Digest::finish() {
    Bytes out(size_);
    size_t len = out.size();
    if (vl_crypt_hash_final(hash_, out.data(), &len) != VL_CRYPT_OK) throw std::runtime_error("digest failed");
    out.resize(len);
    return out;
}

GostCrypto::GostCrypto() {
    vl_crypt_config config{randomCallback, nullptr};
    // When a constructor throws, the destructor does not run, so no object with an unusable
    // context is left behind.
    if (vl_crypt_create(&config, &ctx_) != VL_CRYPT_OK) throw std::runtime_error("vl_crypt_create failed");
}

GostCrypto::~GostCrypto() { vl_crypt_destroy(ctx_); }

// getrandom may deliver fewer bytes than asked, so the loop goes on with the rest: of 600 bytes
// wanted, a return of 256 leaves 344. A length of 0 succeeds at once.
CK_RV GostCrypto::random(std::uint8_t *buf, std::size_t len) {
    while (len > 0) {
        ssize_t n = getrandom(buf, len, 0);
        if (n < 0) {
            // A signal came before any byte was delivered; pointer and length are unchanged, so
            // the same request is repeated.
            if (errno == EINTR) continue;
            return CKR_FUNCTION_FAILED;
        }
        buf += n;
        len -= static_cast<std::size_t>(n);
    }
    return CKR_OK;
}

CK_RV GostCrypto::generateKeyPair(const Curve &curve, Bytes &privateKey, Bytes &publicKey) {
    Key key;
    int rc = vl_crypt_ec_key_create(ctx_, VL_CRYPT_ALG_GOST3410, curve.id, &key.k);
    if (rc == VL_CRYPT_OK) rc = vl_crypt_ec_generate_key(key.k);
    if (rc != VL_CRYPT_OK) return mapError(rc);
    // The sizes follow from the curve: a key size of 32 gives 32 private and 64 public bytes, 64
    // gives 64 and 128. Use the outputs only after CKR_OK.
    privateKey.assign(curve.keySize, 0);
    publicKey.assign(curve.keySize * 2, 0);
    size_t privLen = privateKey.size(), pubLen = publicKey.size();
    rc = vl_crypt_ec_get_private_key(key.k, privateKey.data(), &privLen);
    if (rc == VL_CRYPT_OK) rc = vl_crypt_ec_get_public_key(key.k, publicKey.data(), &pubLen);
    return mapError(rc);
}

CK_RV GostCrypto::sign(const Curve &curve, const Bytes &privateKey, const std::uint8_t *digest, std::size_t len,
                       Bytes &signature) {
    Key key;
    int rc = loadPrivateKey(ctx_, curve, privateKey, key);
    if (rc != VL_CRYPT_OK) return mapError(rc);
    signature.assign(curve.keySize * 2, 0);
    size_t sigLen = signature.size();
    rc = vl_crypt_ec_sign(key.k, digest, len, signature.data(), &sigLen);
    if (rc != VL_CRYPT_OK) return mapError(rc);
    // Reverses the whole buffer, not each half: the library's r || s comes out as s then r, each
    // with its bytes turned round. verify() undoes exactly this, so the two must change together.
    std::reverse(signature.begin(), signature.end());
    return CKR_OK;
}

CK_RV GostCrypto::verify(const Curve &curve, const Bytes &publicKey, const std::uint8_t *digest, std::size_t len,
                         const std::uint8_t *signature, std::size_t sigLen) {
    Key key;
    if (int rc = loadPublicKey(ctx_, curve, publicKey, key); rc != VL_CRYPT_OK) return mapError(rc);
    // Works on a copy because the caller's signature is read-only. Its length is not checked here
    // but left for the library to judge.
    Bytes reversed(signature, signature + sigLen);
    std::reverse(reversed.begin(), reversed.end());
    return mapError(vl_crypt_ec_verify(key.k, digest, len, reversed.data(), reversed.size()));
}

CK_RV GostCrypto::vko(int hashType, const Curve &curve, const Bytes &privateKey, const Bytes &peer, const Bytes &ukm,
                      Bytes &out) {
    Key key;
    int rc = loadPrivateKey(ctx_, curve, privateKey, key);
    if (rc != VL_CRYPT_OK) return mapError(rc);
    // Room for up to 64 bytes, cut below to what was produced; a 32-byte result leaves 32.
    out.assign(64, 0);
    size_t outLen = out.size();
    rc = vl_crypt_ec_vko(hashType, key.k, peer.data(), peer.size(), ukm.data(), ukm.size(), out.data(), &outLen);
    // The module's own key has already loaded, so these errors are put down to the values that
    // came with the mechanism. mapError would blame the key instead, with
    // CKR_KEY_FUNCTION_NOT_PERMITTED for the first.
    if (rc == VL_CRYPT_ERR_INVALID_KEY || rc == VL_CRYPT_ERR_INVALID_LENGTH || rc == VL_CRYPT_ERR_INVALID_ARGUMENT)
        return CKR_MECHANISM_PARAM_INVALID;
    if (rc != VL_CRYPT_OK) return mapError(rc);
    out.resize(outLen);
    return CKR_OK;
}

// Null means either an unknown mechanism or a failure in the library; the caller can't tell which.
std::unique_ptr<Digest> GostCrypto::digest(CK_MECHANISM_TYPE mechanism) {
    int type;
    std::size_t size;
    switch (mechanism) {
    case CKM_GOSTR3411: type = VL_CRYPT_HASH_GOST94; size = 32; break;
    case CKM_GOSTR3411_12_256: type = VL_CRYPT_HASH_STREEBOG256; size = 32; break;
    case CKM_GOSTR3411_12_512: type = VL_CRYPT_HASH_STREEBOG512; size = 64; break;
    default: return nullptr;
    }
    vl_crypt_hash_obj *hash = nullptr;
    if (vl_crypt_hash_create(ctx_, type, &hash) != VL_CRYPT_OK) return nullptr;
    auto d = std::make_unique<Digest>(hash, size);  // owns the hash from here on
    // Done after d has taken the hash, so returning early here still destroys it.
    if (vl_crypt_hash_init(hash) != VL_CRYPT_OK) return nullptr;
    return d;
}

bool GostCrypto::verifyFirmware(const Bytes &paramset, const Bytes &publicKey, const Bytes &image) {
    // The signature lies before the signed part. At 64 bytes it covers offsets 14 to 77; at 128 it
    // ends exactly where the signed part begins, 14 + 128 = 142.
    constexpr std::size_t kSignatureOffset = 14, kSignedFrom = 142;
    auto curve = curveForParamset(paramset);
    // The size test keeps the signature within the image for either key size, and the subtraction
    // below from wrapping round.
    if (!curve || image.size() < kSignedFrom) return false;
    // The 256-bit digest is used whatever the curve's key size.
    auto hash = digest(CKM_GOSTR3411_12_256);
    if (!hash) return false;
    hash->update(image.data() + kSignedFrom, image.size() - kSignedFrom);
    Bytes d = hash->finish();
    // The image carries vl_crypt's own r || s order.
    Key key;
    if (loadPublicKey(ctx_, *curve, publicKey, key) != VL_CRYPT_OK) return false;
    // Calls the library directly because verify() would reverse the signature first.
    return vl_crypt_ec_verify(key.k, d.data(), d.size(), image.data() + kSignatureOffset, curve->keySize * 2) ==
           VL_CRYPT_OK;
}

}  // namespace vlp11
