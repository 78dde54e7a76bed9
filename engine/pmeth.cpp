/*
 * Carries out sign, verify, derive and decrypt for an EVP_PKEY_CTX by handing the work to the key
 * object behind the context's key. Sign, derive and decrypt follow OpenSSL's two-call pattern: a
 * null output pointer asks for the length, and a real one must come with enough room. Derive
 * combines the UKM stored in the context with the peer key. Decrypt parses a key transport
 * structure, settles whose public key to use, and flattens both into one record for the key
 * object.
 */
#include "engine/pmeth.h"

#include <cstring>

#include "engine/crypto/ec.h"
#include "engine/ec.h"
#include "engine/ec_key.h"
#include "engine/err.h"
#include "engine/orig/gost_ameth.h"
#include "engine/orig/gost_asn1.h"

namespace {

constexpr std::size_t kKekSize = 32;
constexpr std::size_t kCekSize = 32;

// The sender's public key: the ephemeral key of the transport, or else the
// context's peer key (then the context learns that the peer key was used).
vl_eng::EvpPkeyPtr senderKeyOf(EVP_PKEY_CTX *ctx, const GOST_KEY_TRANSPORT &transport) {
    // X509_PUBKEY_get returns a new reference, so the smart pointer can own it directly. If it
    // fails, the null result tells the caller to stop.
    if (transport.key_agreement_info->ephem_key != nullptr) {
        EVP_PKEY *ephemeral = X509_PUBKEY_get(transport.key_agreement_info->ephem_key);
        if (ephemeral == nullptr) VL_ENG_ERR(VL_ENG_F_NEW_GOST_DECRYPT_CEK_DATA, VL_ENG_R_NO_PUBLIC_KEY);
        return vl_eng::EvpPkeyPtr(ephemeral);
    }
    EVP_PKEY *peer = EVP_PKEY_CTX_get0_peerkey(ctx);
    if (peer == nullptr) {
        VL_ENG_ERR(VL_ENG_F_NEW_GOST_DECRYPT_CEK_DATA, VL_ENG_R_NO_PEER_KEY);
        return nullptr;
    }
    // The two -1 arguments let the control through for any key type and operation. A result below
    // 1 ends the decryption, and as no reference has been taken yet there is nothing to give back.
    if (EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_PEER_KEY, 3, nullptr) < 1) return nullptr;
    // get0 only lends the peer key. The extra reference lets the returned pointer free it just
    // like an ephemeral key.
    if (!EVP_PKEY_up_ref(peer)) return nullptr;
    return vl_eng::EvpPkeyPtr(peer);
}

// Copies the transport's fields into the fixed-size record. All the checks come before the first
// copy, because the copies use constant lengths: 8 bytes of UKM, 32 of encrypted key and 4 of MAC.
// A field of any other length is refused with its own reason.
int fillDecryptCekData(const EVP_PKEY *sender, const GOST_KEY_TRANSPORT &transport, vl_eng_decrypt_data *record) {
    const EC_KEY *senderEc = vl_eng_pkey_get0_ec(sender);
    if (senderEc == nullptr) {
        VL_ENG_ERR(VL_ENG_F_FILL_DECRYPT_CEK_DATA, VL_ENG_R_WRONG_KEY);
        return 0;
    }
    const ASN1_OCTET_STRING *iv = transport.key_agreement_info->eph_iv;
    const ASN1_OCTET_STRING *encrypted = transport.key_info->encrypted_key;
    const ASN1_OCTET_STRING *imit = transport.key_info->imit;
    if (ASN1_STRING_length(iv) != 8) {
        VL_ENG_ERR(VL_ENG_F_FILL_DECRYPT_CEK_DATA, VL_ENG_R_WRONG_UKM_LEN);
        return 0;
    }
    if (ASN1_STRING_length(encrypted) != 32) {
        VL_ENG_ERR(VL_ENG_F_FILL_DECRYPT_CEK_DATA, VL_ENG_R_WRONG_KEY_LEN);
        return 0;
    }
    if (ASN1_STRING_length(imit) != 4) {
        VL_ENG_ERR(VL_ENG_F_FILL_DECRYPT_CEK_DATA, VL_ENG_R_WRONG_MAC_LEN);
        return 0;
    }
    // OBJ_obj2nid gives NID_undef for an OID that OpenSSL has no entry for, so the cipher
    // parameters must be registered before a transport can be opened.
    int cipher = OBJ_obj2nid(transport.key_agreement_info->cipher);
    if (cipher == NID_undef) {
        VL_ENG_ERR(VL_ENG_F_FILL_DECRYPT_CEK_DATA, VL_ENG_R_INVALID_CIPHER_PARAM_OID);
        return 0;
    }
    // The same 8 bytes go to both halves of the record: one copy for deriving the key, one for
    // unwrapping.
    std::memcpy(record->derive.ukm, ASN1_STRING_get0_data(iv), 8);
    std::memcpy(record->wrapped.ukm, ASN1_STRING_get0_data(iv), 8);
    record->wrapped.ukm_len = 8;
    std::memcpy(record->wrapped.encrypted_key, ASN1_STRING_get0_data(encrypted), 32);
    std::memcpy(record->wrapped.mac, ASN1_STRING_get0_data(imit), 4);
    record->cipher_param_nid = cipher;
    // The length goes in as the room in peer_pub, so it has to be set before the call.
    record->derive.peer_pub_len = sizeof(record->derive.peer_pub);
    return vl_eng_public_key_to_buf(senderEc, record->derive.peer_pub, &record->derive.peer_pub_len);
}

}  // namespace

int vl_eng_sign(EVP_PKEY_CTX *ctx, unsigned char *sig, std::size_t *siglen, const unsigned char *tbs,
                std::size_t tbslen) {
    if (siglen == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SIGN, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    if (pkey == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SIGN, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    int size = vl_eng_gost_signature_size(EVP_PKEY_get_base_id(pkey));
    // The 34.10-94 type is refused by name as well as by size, since the signing below goes
    // through an EC key object.
    if (size <= 0 || EVP_PKEY_get_base_id(pkey) == NID_id_GostR3410_94) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SIGN, VL_ENG_R_WRONG_KEY);
        return 0;
    }
    if (sig == nullptr) {
        *siglen = static_cast<std::size_t>(size);
        return 1;
    }
    // On entry *siglen is the caller's room. It is then set to the exact signature size, so the
    // key object sees that size and not a larger buffer length.
    if (*siglen < static_cast<std::size_t>(size)) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SIGN, VL_ENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    *siglen = static_cast<std::size_t>(size);
    vl_eng_ec_key *object = vl_eng_pkey_get0_ec_key(pkey);
    return object != nullptr && object->sign(tbs, tbslen, sig, siglen);
}

int vl_eng_verify(EVP_PKEY_CTX *ctx, const unsigned char *sig, std::size_t siglen, const unsigned char *tbs,
                  std::size_t tbslen) {
    EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    if (pkey == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_VERIFY, VL_ENG_R_WRONG_CONTEXT);
        // Failures before the check itself give -1, which keeps them apart from OpenSSL's 0 for a
        // signature that does not match.
        return -1;
    }
    vl_eng_ec_key *object = vl_eng_pkey_get0_ec_key(pkey);
    if (object == nullptr) return -1;
    return object->verify(tbs, tbslen, sig, siglen);
}

int vl_eng_derive(EVP_PKEY_CTX *ctx, unsigned char *key, std::size_t *keylen) {
    auto *data = static_cast<vl_eng_pmeth_data *>(EVP_PKEY_CTX_get_data(ctx));
    // This comes before the length query, so even asking for the size needs a UKM in the context.
    if (data == nullptr || data->shared_ukm == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DERIVE, VL_ENG_R_UKM_NOT_SET);
        return 0;
    }
    if (keylen == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DERIVE, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    if (key == nullptr) {
        *keylen = kKekSize;
        return 1;
    }
    if (*keylen < kKekSize) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DERIVE, VL_ENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    *keylen = kKekSize;
    // The key object comes from the context's own key, which supplies the private half; the peer
    // key supplies just its public point.
    vl_eng_ec_key *object = vl_eng_pkey_get0_ec_key(EVP_PKEY_CTX_get0_pkey(ctx));
    if (object == nullptr) return 0;
    EVP_PKEY *peer = EVP_PKEY_CTX_get0_peerkey(ctx);
    if (peer == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DERIVE, VL_ENG_R_NO_PEER_KEY);
        return 0;
    }
    vl_eng_derive_data record{};
    std::memcpy(record.ukm, data->shared_ukm, sizeof(record.ukm));
    record.peer_pub_len = sizeof(record.peer_pub);
    if (!vl_eng_public_key_to_buf(vl_eng_pkey_get0_ec(peer), record.peer_pub, &record.peer_pub_len)) return 0;
    if (!object->derive(record, key, kKekSize)) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DERIVE, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    return 1;
}

int vl_eng_decrypt(EVP_PKEY_CTX *ctx, unsigned char *out, std::size_t *outlen, const unsigned char *in,
                   std::size_t inlen) {
    if (outlen == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DECRYPT, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    if (out == nullptr) {
        *outlen = kCekSize;
        return 1;
    }
    if (*outlen < kCekSize) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DECRYPT, VL_ENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    *outlen = kCekSize;
    EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    if (pkey == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DECRYPT, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    vl_eng_ec_key *object = vl_eng_pkey_get0_ec_key(pkey);
    if (object == nullptr) return 0;
    // d2i advances the pointer it is given, so it works on a copy and `in` keeps its place.
    const unsigned char *p = in;
    vl_eng::GostKeyTransportPtr transport(d2i_GOST_KEY_TRANSPORT(nullptr, &p, static_cast<long>(inlen)));
    if (!transport) {
        VL_ENG_ERR(VL_ENG_F_NEW_GOST_DECRYPT_CEK_DATA, VL_ENG_R_ERROR_PARSING_KEY_TRANSPORT_INFO);
        return 0;
    }
    // The sender and the parsed transport are both held by owning pointers, so the early returns
    // below free them.
    vl_eng::EvpPkeyPtr sender = senderKeyOf(ctx, *transport);
    if (!sender) return 0;
    vl_eng_decrypt_data record{};
    // The key object is not called unless the record was filled completely.
    int ok = fillDecryptCekData(sender.get(), *transport, &record) && object->decrypt_cek(record, out, kCekSize);
    // The result is kept in a variable so that the record is wiped on failure as well as on
    // success.
    OPENSSL_cleanse(&record, sizeof(record));
    return ok;
}
