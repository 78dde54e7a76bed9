// Firmware images on a user token: the software check of their signatures
// against the token's verification key, and writing them to the token.
#include "files/firmware_image.h"
#include "token/classes/user_token.h"
#include "token/exceptions.h"
#include "token/pkcs11_module.h"
#include "token/scope_guard.h"
#include "token/vl_crypt_wrapper.h"

#include <algorithm>

namespace {

void check(int result, const char *call)
{
    if (result != VL_CRYPT_OK)
        throw VlCryptException(result, call);
}

const unsigned char *bytes(const QByteArray &data, int offset)
{
    return reinterpret_cast<const unsigned char *>(data.constData()) + offset;
}

}  // namespace

// The PKCS#11 session is let go before the first write and opened again only after the last one.
// Images go out in the order given, and a refused one throws out of the loop: those before it are
// already written, those after it are not sent, and openTokenSession is not reached.
void UserToken::updateFirmware(const std::vector<FirmwareImage> &images)
{
    releaseTokenSession();
    for (const FirmwareImage &image : images) {
        // The record points straight into image.fileData without a copy, and the const_cast only
        // satisfies the C field type.
        CK_VL_FIRMWARE_IMAGE record{const_cast<CK_BYTE_PTR>(bytes(image.fileData, 0)),
                                    static_cast<CK_ULONG>(image.fileData.size())};
        if (CK_RV rv = functionListExtended->C_EX_SlotManage(slotId(), VL_SLOT_WRITE_FIRMWARE, &record))
            throw Pkcs11Exception(rv, "C_EX_SlotManage");
    }
    openTokenSession();
}

// Hashes the signed part of the file in software and checks the digest against the image's
// signature. Returning normally is the only sign of success; a bad signature and a failed library
// call both surface as VlCryptException.
void UserToken::verifyFirmwareSignature(const FirmwareImage &image)
{
    const SoftwareVerificationKey key = softwareVerificationKey();
    const int curve = gost3410ParamsetToCurveId(key.paramset);

    vl_crypt_ec_key *publicKey = nullptr;
    check(vl_crypt_ec_key_create(VlCrypt::instance().context(), VL_CRYPT_ALG_GOST3410, curve, &publicKey),
          "vl_crypt_ec_key_create");
    // Registered only once creation has succeeded, so each later throw still destroys the key.
    auto destroyKey = onScopeExit([publicKey] { vl_crypt_ec_key_destroy(publicKey); });
    // The null pointer and zero length stand in for the private half: verifying needs only the
    // public key.
    check(vl_crypt_ec_set_key_pair(publicKey, key.value.data(), key.value.size(), nullptr, 0, 1),
          "vl_crypt_ec_set_key_pair");

    vl_crypt_hash_obj *hash = nullptr;
    check(vl_crypt_hash_create(VlCrypt::instance().context(), VL_CRYPT_HASH_STREEBOG256, &hash),
          "vl_crypt_hash_create");
    auto destroyHash = onScopeExit([hash] { vl_crypt_hash_destroy(hash); });
    check(vl_crypt_hash_init(hash), "vl_crypt_hash_init");
    // A record that was read has its whole header; anything shorter cannot
    // carry a signature.
    const QByteArray &file = image.fileData;
    // Clamping keeps the start inside the file. For a file shorter than the offset the length
    // below becomes 0; without the clamp the negative difference would turn into a huge size_t.
    const int signedFrom = std::min(kFirmwareSignedPartOffset, static_cast<int>(file.size()));
    vl_crypt_hash_update(hash, bytes(file, signedFrom), static_cast<size_t>(file.size() - signedFrom));
    unsigned char digest[32];
    size_t digestLength = sizeof digest;
    check(vl_crypt_hash_final(hash, digest, &digestLength), "vl_crypt_hash_final");

    // The length check comes before the verify call because that call gets a bare pointer, and a
    // signature shorter than signatureLength would be read past its end.
    const size_t signatureLength = std::min<size_t>(vl_crypt_ec_signature_size(curve), kFirmwareSignatureSize);
    if (image.signature.size() < static_cast<int>(signatureLength))
        throw VlCryptException(VL_CRYPT_ERR_INVALID_SIGNATURE, "vl_crypt_ec_verify");
    check(vl_crypt_ec_verify(publicKey, digest, digestLength, bytes(image.signature, 0), signatureLength),
          "vl_crypt_ec_verify");
}
