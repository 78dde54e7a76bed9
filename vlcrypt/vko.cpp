// VKO key agreement (GOST R 34.10-2001 and -2012 variants): the hash of the
// point ((d UKM mod q) cofactor mod q) P_peer.
#include "vlcrypt/ec_key.h"
#include "vlcrypt/secure_mem.h"

#include <cstring>

extern "C" {

int vl_crypt_ec_vko(int hash_type, vl_crypt_ec_key *key, const unsigned char *peer_pub, size_t peer_pub_len,
                    const unsigned char *ukm, size_t ukm_len, unsigned char *out, size_t *out_len) {
    if (!peer_pub || !key || !out_len) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (!(key->flags.load(std::memory_order_acquire) & kEcKeyHasPrivate)) return VL_CRYPT_ERR_NOT_INITIALIZED;
    if (ukm_len && !ukm) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    const vlcrypt::EcGroup &group = *key->group;
    const size_t ks = group.keySize();
    if (ukm_len > ks) return VL_CRYPT_ERR_INVALID_LENGTH;
    if (peer_pub_len != 2 * ks) return VL_CRYPT_ERR_INVALID_LENGTH;
    if ((hash_type == VL_CRYPT_HASH_STREEBOG512 && ks == 32) || (hash_type == VL_CRYPT_HASH_GOST94 && ks == 64))
        return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (hash_type < VL_CRYPT_HASH_GOST94 || hash_type > VL_CRYPT_HASH_STREEBOG512) return VL_CRYPT_ERR_BAD_ALG;
    const size_t digest_size = hash_type == VL_CRYPT_HASH_STREEBOG512 ? 64 : 32;
    int rc = vlcrypt::output_length_check(out, out_len, digest_size);
    if (rc >= 0) return rc;

    unsigned char u[64] = {};
    if (ukm_len) {
        std::memcpy(u, ukm, ukm_len);
        unsigned char any = 0;
        for (size_t i = 0; i < ukm_len; ++i) any |= u[i];
        if (!any) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    } else {
        u[0] = 1;
    }
    if (!group.isValidPoint(peer_pub)) return VL_CRYPT_ERR_INVALID_KEY;
    // On the cofactor-4 curves a point of order 4q would survive the
    // multiplication by (cofactor mod q); only points of order q are taken.
    if (group.cofactor() != 1 && !group.hasOrderQ(peer_pub)) return VL_CRYPT_ERR_INVALID_KEY;

    unsigned char t[64], cof[64] = {}, point[128];
    cof[0] = static_cast<unsigned char>(group.cofactor());
    group.mulModQ(t, key->d, u);
    group.mulModQ(t, t, cof);
    rc = VL_CRYPT_OK;
    if (!group.mulPoint(point, t, peer_pub))
        rc = VL_CRYPT_ERR_FATAL;
    else
        vl_crypt_hash(hash_type, point, 2 * ks, out);
    vlcrypt::secure_zero(t, sizeof t);
    vlcrypt::secure_zero(u, sizeof u);
    vlcrypt::secure_zero(point, sizeof point);
    return rc;
}

}  // extern "C"
