/*
 * Turns a content key into a DER-encoded GOST_KEY_TRANSPORT: choose a UKM, choose a sender key,
 * derive the KEK and wrap, fill the ASN.1 structure, encode. The sender is the context's peer key
 * when one is set, otherwise a one-time key. The UKM links the steps, as it enters both the
 * derivation and the wrap and travels in eph_iv. A length query takes the same path without the
 * random, key and wrap steps, using placeholders of equal size. Some failures return 0 and others
 * -1, so callers need to test for a result <= 0.
 */
#include "engine/orig/gost_ec_keyx.h"

#include <cstring>

#include <openssl/rand.h>

#include "engine/crypto/ec.h"
#include "engine/ec.h"
#include "engine/ec_key.h"
#include "engine/engine.h"
#include "engine/err.h"
#include "engine/orig/gost_asn1.h"
#include "engine/pmeth.h"
#include "engine/util/buffer.h"

namespace {

constexpr std::size_t kCekSize = 32;
constexpr std::size_t kUkmSize = 8;

using PkeyPtr = vl_eng::EvpPkeyPtr;

// A new software key on the recipient's curve with a fresh private key.
PkeyPtr newEphemeralKey(const EVP_PKEY *recipient) {
    PkeyPtr ephemeral(EVP_PKEY_new());
    if (!ephemeral || !EVP_PKEY_copy_parameters(ephemeral.get(), recipient)) return nullptr;
    // The copied parameters give the new key its curve, so they have to be in place before
    // generate() runs on its key object.
    vl_eng_ec_key *object = vl_eng_pkey_get0_ec_key(ephemeral.get());
    if (object == nullptr || !object->generate()) return nullptr;
    return ephemeral;
}

// KEK by VKO of the sender's private key with the recipient's public key,
// then the CryptoPro key wrap of the content key.
int wrapContentKey(const EVP_PKEY *sender, const EVP_PKEY *recipient, int cipherNid, const unsigned char *ukm,
                   const unsigned char *cek, vl_crypt_wrapped_key *wrapped) {
    // Zero-initialised, so fields not set below reach derive() as zeros.
    vl_eng_derive_data record{};
    std::memcpy(record.ukm, ukm, kUkmSize);
    // Holds the buffer's capacity on the way in, hence the assignment before the call that takes
    // its address.
    record.peer_pub_len = sizeof(record.peer_pub);
    if (!vl_eng_public_key_to_buf(vl_eng_pkey_get0_ec(recipient), record.peer_pub, &record.peer_pub_len)) return 0;
    vl_eng_ec_key *senderObject = vl_eng_pkey_get0_ec_key(sender);
    vl_eng_buffer kek(32);  // cleansed on every path
    if (senderObject == nullptr || !kek || !senderObject->derive(record, kek.data(), kek.size())) {
        VL_GOST_ERR(GOST_F_PKEY_GOST_ECCP_ENCRYPT, GOST_R_ERROR_COMPUTING_SHARED_KEY);
        return 0;
    }
    vl_crypt_ctx *crypt = vl_eng_get0_crypt();
    // The same UKM that went into the KEK derivation also diversifies the wrap, so a recipient
    // needs just this one value for both steps.
    if (crypt == nullptr ||
        vl_crypt_key_wrap_diversified(crypt, vl_eng_cipher_type_of_paramset(cipherNid), kek.data(), kek.size(), cek,
                                      kCekSize, ukm, kUkmSize, wrapped) != VL_CRYPT_OK) {
        VL_GOST_ERR(GOST_F_PKEY_GOST_ECCP_ENCRYPT, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    return 1;
}

bool setOctets(ASN1_OCTET_STRING *s, const unsigned char *data, std::size_t len) {
    return ASN1_OCTET_STRING_set(s, data, static_cast<int>(len)) == 1;
}

}  // namespace

int vl_eng_gost_encrypt_init(EVP_PKEY_CTX *) { return 1; }

int vl_eng_gost_encrypt(EVP_PKEY_CTX *ctx, unsigned char *out, std::size_t *out_len, const unsigned char *key,
                        std::size_t key_len) {
    // A length query may pass a null key, but key_len still has to be 32.
    if (key_len != kCekSize || out_len == nullptr || (out != nullptr && key == nullptr)) {
        VL_GOST_ERR(GOST_F_PKEY_GOST_ECCP_ENCRYPT, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    EVP_PKEY *recipient = EVP_PKEY_CTX_get0_pkey(ctx);
    const auto *data = static_cast<const vl_eng_pmeth_data *>(EVP_PKEY_CTX_get_data(ctx));
    if (recipient == nullptr || data == nullptr) {
        VL_GOST_ERR(GOST_F_PKEY_GOST_ECCP_ENCRYPT, GOST_R_KEY_IS_NOT_INITIALIZED);
        return 0;
    }
    unsigned char ukm[kUkmSize] = {0};
    // A UKM set on the context takes precedence over a random one. In a length query without it
    // the zeros stay, which does not alter the result: an 8-byte OCTET STRING takes 10 bytes in
    // DER whatever its content.
    if (data->shared_ukm != nullptr) {
        std::memcpy(ukm, data->shared_ukm, kUkmSize);
    } else if (out != nullptr && RAND_bytes(ukm, kUkmSize) <= 0) {
        VL_GOST_ERR(GOST_F_PKEY_GOST_ECCP_ENCRYPT, GOST_R_RNG_ERROR);
        return 0;
    }
    int cipherNid = EVP_PKEY_get_base_id(recipient) == NID_id_GostR3410_2001 ? NID_id_Gost28147_89_CryptoPro_A_ParamSet
                                                                            : NID_id_tc26_gost_28147_param_Z;
    EVP_PKEY *peer = EVP_PKEY_CTX_get0_peerkey(ctx);
    // Checked in a length query as well, so a peer key without its private part fails before the
    // caller allocates a buffer.
    if (peer != nullptr) {
        const EC_KEY *peerEc = vl_eng_pkey_get0_ec(peer);
        if (peerEc == nullptr || EC_KEY_get0_private_key(peerEc) == nullptr) {
            VL_GOST_ERR(GOST_F_PKEY_GOST_ECCP_ENCRYPT, GOST_R_NO_PRIVATE_PART_OF_NON_EPHEMERAL_KEYPAIR);
            return -1;
        }
    }
    PkeyPtr ephemeral;
    if (peer == nullptr && out != nullptr) {
        ephemeral = newEphemeralKey(recipient);
        if (!ephemeral) return -1;
    }
    // A length query encodes these zeroed arrays; their sizes are fixed, so the length matches
    // that of a real wrap.
    vl_crypt_wrapped_key wrapped{};
    if (out != nullptr) {
        const EVP_PKEY *sender = peer != nullptr ? peer : ephemeral.get();
        if (!wrapContentKey(sender, recipient, cipherNid, ukm, key, &wrapped)) return -1;
    }
    vl_eng::GostKeyTransportPtr transport(GOST_KEY_TRANSPORT_new());
    if (!transport || !setOctets(transport->key_agreement_info->eph_iv, ukm, kUkmSize) ||
        !setOctets(transport->key_info->imit, wrapped.mac, sizeof(wrapped.mac)) ||
        !setOctets(transport->key_info->encrypted_key, wrapped.encrypted_key, sizeof(wrapped.encrypted_key))) {
        VL_GOST_ERR(GOST_F_PKEY_GOST_ECCP_ENCRYPT, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    // The allocator's object is released first because the next line overwrites the pointer.
    ASN1_OBJECT_free(transport->key_agreement_info->cipher);
    transport->key_agreement_info->cipher = OBJ_nid2obj(cipherNid);
    if (peer == nullptr) {
        // Without an output the recipient's key stands in: it has the same size.
        if (!X509_PUBKEY_set(&transport->key_agreement_info->ephem_key, out != nullptr ? ephemeral.get() : recipient)) {
            VL_GOST_ERR(GOST_F_PKEY_GOST_ECCP_ENCRYPT, GOST_R_CANNOT_PACK_EPHEMERAL_KEY);
            return -1;
        }
    } else if (EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_PEER_KEY, 3, nullptr) <= 0) {
        VL_GOST_ERR(GOST_F_PKEY_GOST_ECCP_ENCRYPT, GOST_R_CTRL_CALL_FAILED);
        return -1;
    }
    // With a null output i2d only measures, which gives the length for the query and for the
    // capacity check below.
    int len = i2d_GOST_KEY_TRANSPORT(transport.get(), nullptr);
    if (len <= 0) return -1;
    if (out != nullptr) {
        // The encoding is only written into a buffer that can hold it.
        if (*out_len < static_cast<std::size_t>(len)) {
            VL_GOST_ERR(GOST_F_PKEY_GOST_ECCP_ENCRYPT, ERR_R_PASSED_INVALID_ARGUMENT);
            return -1;
        }
        // i2d advances the pointer it is given, so it gets a copy and `out` keeps pointing at the
        // start.
        unsigned char *p = out;
        len = i2d_GOST_KEY_TRANSPORT(transport.get(), &p);
        if (len <= 0) return -1;
    }
    *out_len = static_cast<std::size_t>(len);
    return 1;
}
