/*
 * Turns a key handle on a token into a GOST key object by reading the key's attributes and
 * translating them to OpenSSL NIDs. Both create functions build the object first and then run
 * read_key_attributes(), which settles the algorithm from the key type and digest and looks the
 * curve up through vl_eng_p11_paramset_nid(). The public variant then takes the session lock a
 * second time to fetch its value. A failing step destroys the half-built object, which gives its
 * session reference back.
 */
#include "engine/p11/gost_key.h"

#include <cstring>
#include <new>

#include <openssl/objects.h>

#include "engine/err.h"

namespace {

const int kParamsets[] = {NID_id_GostR3410_2001_CryptoPro_A_ParamSet,    NID_id_GostR3410_2001_CryptoPro_B_ParamSet,
                          NID_id_GostR3410_2001_CryptoPro_C_ParamSet,    NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet,
                          NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet, NID_id_tc26_gost_3410_2012_256_paramSetA,
                          NID_id_tc26_gost_3410_2012_256_paramSetB,      NID_id_tc26_gost_3410_2012_256_paramSetC,
                          NID_id_tc26_gost_3410_2012_256_paramSetD,      NID_id_tc26_gost_3410_2012_512_paramSetA,
                          NID_id_tc26_gost_3410_2012_512_paramSetB,      NID_id_tc26_gost_3410_2012_512_paramSetC};

// The value is exactly the DER of the NID's object identifier.
bool isDerOf(int nid, const unsigned char *der, std::size_t len) {
    // Both sides are compared as full DER, tag and length bytes included. The first i2d call only
    // measures, so a 9-byte attribute against an 11-byte encoding is rejected before the memcmp,
    // which relies on both buffers holding len bytes.
    const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
    if (obj == nullptr) return false;
    int size = i2d_ASN1_OBJECT(obj, nullptr);
    if (size <= 0 || static_cast<std::size_t>(size) != len) return false;
    unsigned char buf[32];
    if (size > static_cast<int>(sizeof(buf))) return false;
    // i2d moves p past the bytes it writes, so the comparison has to start from buf.
    unsigned char *p = buf;
    i2d_ASN1_OBJECT(obj, &p);
    return std::memcmp(buf, der, len) == 0;
}

template <typename Key>
std::unique_ptr<Key> adopt(Key *key) {
    // The nothrow new reports failure as null, so the error is queued here and the caller gets an
    // empty pointer.
    if (key == nullptr) VL_ENG_ERR(VL_ENG_F_VL_ENG_NEW_P11_EVP_PKEY, ERR_R_MALLOC_FAILURE);
    return std::unique_ptr<Key>(key);
}

}  // namespace

int vl_eng_p11_paramset_nid(const unsigned char *der, std::size_t len) {
    for (int nid : kParamsets)
        if (isDerOf(nid, der, len)) return nid;
    return 0;
}

int vl_eng_p11_gost_key::read_key_attributes() {
    vl_eng_p11_session_lock guard(session());
    if (!guard.locked()) return 0;
    CK_ULONG key_type = 0;
    if (!vl_eng_p11_read_ulong_attr(session(), handle(), CKA_KEY_TYPE, &key_type)) return 0;
    int alg = 0;
    // CKK_GOSTR3410 covers both 256-bit algorithms, so the digest OID has to decide between 2001
    // and 2012; the 512-bit type needs no digest.
    if (key_type == CKK_GOSTR3410) {
        vl_eng_p11_bytes digest = vl_eng_p11_read_bytes_attr(session(), handle(), CKA_GOSTR3411_PARAMS);
        if (!digest) return 0;
        if (isDerOf(NID_id_GostR3411_2012_256, digest.data(), digest.size()))
            alg = NID_id_GostR3410_2012_256;
        else if (isDerOf(NID_id_GostR3411_94_CryptoProParamSet, digest.data(), digest.size()))
            alg = NID_id_GostR3410_2001;
        else
            VL_ENG_ERR(VL_ENG_F_INIT_ALGORITHM_NID, VL_ENG_R_UNKNOWN_OID);
    } else if (key_type == CKK_GOSTR3410_512) {
        alg = NID_id_GostR3410_2012_512;
    }
    if (alg == 0) {
        VL_ENG_ERR(VL_ENG_F_INIT_ALGORITHM_NID, VL_ENG_R_UNKNOWN_KEY_TYPE);
        return 0;
    }
    vl_eng_p11_bytes params = vl_eng_p11_read_bytes_attr(session(), handle(), CKA_GOSTR3410_PARAMS);
    if (!params) return 0;
    int paramset = vl_eng_p11_paramset_nid(params.data(), params.size());
    if (paramset == 0) {
        VL_ENG_ERR(VL_ENG_F_INIT_PARAMSET_NID, VL_ENG_R_UNKNOWN_OID);
        return 0;
    }
    // Stored only once both lookups succeeded, so a failed lookup leaves both fields 0.
    alg_nid_ = alg;
    paramset_nid_ = paramset;
    return guard.unlock();
}

std::unique_ptr<vl_eng_p11_gost_private_key> vl_eng_p11_gost_private_key::create(vl_eng_p11_session *session,
                                                                                  CK_OBJECT_HANDLE handle) {
    auto key = adopt(new (std::nothrow) vl_eng_p11_gost_private_key(session, handle));
    if (!key || !key->read_key_attributes()) return nullptr;
    return key;
}

std::unique_ptr<vl_eng_p11_gost_public_key> vl_eng_p11_gost_public_key::create(vl_eng_p11_session *session,
                                                                                CK_OBJECT_HANDLE handle) {
    auto key = adopt(new (std::nothrow) vl_eng_p11_gost_public_key(session, handle));
    if (!key || !key->read_key_attributes()) return nullptr;
    // read_key_attributes() has already given its own lock back, so the two locks follow each
    // other and do not nest.
    vl_eng_p11_session_lock guard(session);
    if (!guard.locked()) return nullptr;
    key->value_ = vl_eng_p11_read_bytes_attr(session, handle, CKA_VALUE);
    if (!key->value_ || !guard.unlock()) return nullptr;
    return key;
}
