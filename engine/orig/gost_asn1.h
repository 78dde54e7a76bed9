/* ASN.1 structures of GOST key transport, key parameters, GOST 28147-89
 * cipher parameters and masked private keys (RFC 4490, RFC 4357). */
#ifndef VL_ENG_GOST_ASN1_H
#define VL_ENG_GOST_ASN1_H

#include <openssl/asn1.h>
#include <openssl/x509.h>

#ifdef __cplusplus
extern "C" {
#endif

// vl_eng_gost_encrypt fills encrypted_key with the wrapped content key and imit with the MAC that
// the wrap returns.
typedef struct {
    ASN1_OCTET_STRING *encrypted_key;
    ASN1_OCTET_STRING *imit;
} GOST_KEY_INFO;
DECLARE_ASN1_FUNCTIONS(GOST_KEY_INFO)

typedef struct {
    // Names a GOST 28147-89 parameter set, chosen in vl_eng_gost_encrypt from the recipient's key
    // type.
    ASN1_OBJECT *cipher;
    // Set only when the sender key is a one-time key; with a peer key in the context it stays as
    // the allocator left it.
    X509_PUBKEY *ephem_key;
    // Carries the 8-byte UKM, which a recipient needs to derive the same KEK.
    ASN1_OCTET_STRING *eph_iv;
} GOST_KEY_AGREEMENT_INFO;
DECLARE_ASN1_FUNCTIONS(GOST_KEY_AGREEMENT_INFO)

typedef struct {
    // vl_eng_gost_encrypt writes through both pointers straight after GOST_KEY_TRANSPORT_new, so
    // the allocator has to create the nested structures too.
    GOST_KEY_INFO *key_info;
    GOST_KEY_AGREEMENT_INFO *key_agreement_info;
} GOST_KEY_TRANSPORT;
DECLARE_ASN1_FUNCTIONS(GOST_KEY_TRANSPORT)

typedef struct {
    ASN1_OBJECT *key_params;
    ASN1_OBJECT *hash_alg;
    ASN1_OBJECT *cipher_params;
} GOST_KEY_PARAMS;
DECLARE_ASN1_FUNCTIONS(GOST_KEY_PARAMS)

typedef struct {
    ASN1_OCTET_STRING *iv;
    ASN1_OBJECT *enc_param_set;
} GOST_CIPHER_PARAMS;
DECLARE_ASN1_FUNCTIONS(GOST_CIPHER_PARAMS)

typedef struct {
    GOST_KEY_TRANSPORT *gkt;
} GOST_CLIENT_KEY_EXCHANGE_PARAMS;
DECLARE_ASN1_FUNCTIONS(GOST_CLIENT_KEY_EXCHANGE_PARAMS)

typedef struct {
    ASN1_OCTET_STRING *masked_priv_key;
    ASN1_OCTET_STRING *public_key;
} MASKED_GOST_KEY;
DECLARE_ASN1_FUNCTIONS(MASKED_GOST_KEY)

#ifdef __cplusplus
}

#include <memory>

#include "engine/util/ossl_ptr.h"

namespace vl_eng {
using GostKeyTransportPtr = std::unique_ptr<GOST_KEY_TRANSPORT, Deleter<GOST_KEY_TRANSPORT, GOST_KEY_TRANSPORT_free>>;
using GostKeyParamsPtr = std::unique_ptr<GOST_KEY_PARAMS, Deleter<GOST_KEY_PARAMS, GOST_KEY_PARAMS_free>>;
}  // namespace vl_eng
#endif

#endif
