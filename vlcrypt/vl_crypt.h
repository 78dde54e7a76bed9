/*
 * vl_crypt: the software GOST library.
 *
 * Plain functions over opaque handles. Every function returns 0 (VL_CRYPT_OK)
 * or one of the codes below, unless its comment says otherwise; nothing
 * throws and nothing keeps global mutable state.
 *
 * Numbers cross this interface as little-endian byte strings: private scalars
 * (key size bytes), public points as x || y, signatures as r || s. Hash outputs
 * and cipher blocks follow their standards' byte order.
 *
 * Variable-length outputs: the caller passes the buffer and a pointer to its
 * length. The needed length is always stored first; a NULL buffer makes the
 * call a size query (result 0); a buffer shorter than needed gives
 * VL_CRYPT_ERR_INVALID_LENGTH.
 */
#ifndef VL_CRYPT_H
#define VL_CRYPT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
    VL_CRYPT_OK = 0,
    VL_CRYPT_ERR_NOT_INITIALIZED = 1,
    VL_CRYPT_ERR_ALREADY_INITIALIZED = 2, /* defined, never returned */
    VL_CRYPT_ERR_INVALID_ARGUMENT = 3,
    VL_CRYPT_ERR_RNG = 4,
    VL_CRYPT_ERR_BAD_ALG = 5,
    VL_CRYPT_ERR_NO_MEMORY = 6,
    VL_CRYPT_ERR_INVALID_LENGTH = 7,
    VL_CRYPT_ERR_FATAL = 8,
    VL_CRYPT_ERR_UNSUPPORTED_ALG = 9,
    VL_CRYPT_ERR_INVALID_KEY = 10,
    VL_CRYPT_ERR_INVALID_SIGNATURE = 11,
    VL_CRYPT_ERR_INVALID_PARAMSET = 12,
    VL_CRYPT_ERR_NOT_PADDED = 13,
    VL_CRYPT_ERR_UNSUPPORTED_MODE = 14,
    VL_CRYPT_ERR_OVERLAPPED_DATA = 15,
    VL_CRYPT_ERR_RNG_NOT_INITIALIZED = 16
};

/* The only algorithm id vl_crypt_ec_key_create accepts. */
enum { VL_CRYPT_ALG_GOST3410 = 1 };

typedef enum vl_crypt_curve_id {
    VL_CRYPT_CURVE_TC26_256_A = 42,
    VL_CRYPT_CURVE_CPRO_A = 43,
    VL_CRYPT_CURVE_CPRO_B = 44,
    VL_CRYPT_CURVE_CPRO_C = 45,
    VL_CRYPT_CURVE_TC26_512_A = 74,
    VL_CRYPT_CURVE_TC26_512_B = 75,
    VL_CRYPT_CURVE_TC26_512_C = 76
} vl_crypt_curve_id;

typedef enum vl_crypt_hash_type {
    VL_CRYPT_HASH_GOST94 = 0,
    VL_CRYPT_HASH_STREEBOG256 = 1,
    VL_CRYPT_HASH_STREEBOG512 = 2
} vl_crypt_hash_type;

typedef enum vl_crypt_cipher_type {
    VL_CRYPT_CIPHER_GOST89_Z = 16,
    VL_CRYPT_CIPHER_GOST89_CPRO_A = 17,
    VL_CRYPT_CIPHER_GOST89_CPRO_B = 18,
    VL_CRYPT_CIPHER_GOST89_CPRO_C = 19,
    VL_CRYPT_CIPHER_GOST89_CPRO_D = 20,
    VL_CRYPT_CIPHER_MAGMA = 32,
    VL_CRYPT_CIPHER_KUZNYECHIK = 48
} vl_crypt_cipher_type;

typedef enum vl_crypt_mode {
    VL_CRYPT_MODE_ECB = 0,
    VL_CRYPT_MODE_CNT = 1,
    VL_CRYPT_MODE_CTR = 2,
    VL_CRYPT_MODE_CFB = 3,
    VL_CRYPT_MODE_CBC = 4,
    VL_CRYPT_MODE_OFB = 5,
    VL_CRYPT_MODE_MGM = 6
} vl_crypt_mode;

typedef enum vl_crypt_key_meshing {
    VL_CRYPT_MESHING_DEFAULT = 0,
    VL_CRYPT_MESHING_NONE = 1,
    VL_CRYPT_MESHING_ACPKM = 2,
    VL_CRYPT_MESHING_ACPKM_MASTER = 3
} vl_crypt_key_meshing;

/* Fills buf with len random bytes; returns 0, or any other value on failure. */
typedef int (*vl_crypt_random_fn)(unsigned char *buf, size_t len);

typedef struct vl_crypt_config {
    vl_crypt_random_fn random;  /* masks, signing nonces; NULL: verification only */
    vl_crypt_random_fn keygen;  /* private scalars; NULL: the random callback */
} vl_crypt_config;

typedef struct vl_crypt_cipher_params {
    uint32_t mode;           /* vl_crypt_mode */
    uint32_t key_meshing;    /* vl_crypt_key_meshing */
    uint32_t section_size;   /* bytes per key section, 0 = the cipher's default */
    uint32_t segment_size;   /* the mode's parameter s in bytes, 0 = block size */
    const unsigned char *iv;
    uint32_t iv_len;         /* at most 64 */
    const unsigned char *aad; /* MGM only */
    uint32_t aad_len;         /* MGM only */
} vl_crypt_cipher_params;

typedef struct vl_crypt_mac_params {
    uint32_t key_meshing;          /* 0, 1 or 3 */
    uint32_t section_size;
    uint32_t master_section_size;  /* ACPKM-Master key material per section */
    const unsigned char *iv;       /* GOST 28147-89 MAC only */
    uint32_t iv_len;               /* 0 or 8 */
} vl_crypt_mac_params;

typedef struct vl_crypt_wrapped_key {
    unsigned char ukm[16];
    uint32_t ukm_len;              /* 8 to 16 */
    unsigned char encrypted_key[32];
    unsigned char mac[4];
} vl_crypt_wrapped_key;

typedef struct vl_crypt_ctx vl_crypt_ctx;
typedef struct vl_crypt_ec_key vl_crypt_ec_key;
typedef struct vl_crypt_hash_obj vl_crypt_hash_obj;
typedef struct vl_crypt_cipher_ctx vl_crypt_cipher_ctx;

/* Context. */
int vl_crypt_create(const vl_crypt_config *config, vl_crypt_ctx **out);
void vl_crypt_destroy(vl_crypt_ctx *ctx);

/* GOST R 34.10 keys, signatures and VKO. */
size_t vl_crypt_ec_key_size(int curve);        /* 0 for an unknown id */
size_t vl_crypt_ec_signature_size(int curve);  /* 0 for an unknown id */
int vl_crypt_ec_key_create(vl_crypt_ctx *ctx, int alg, int curve, vl_crypt_ec_key **out);
void vl_crypt_ec_key_destroy(vl_crypt_ec_key *key);
int vl_crypt_ec_set_key_pair(vl_crypt_ec_key *key,
                             const unsigned char *pub, size_t pub_len,
                             const unsigned char *priv, size_t priv_len,
                             int check);
int vl_crypt_ec_generate_key(vl_crypt_ec_key *key);
int vl_crypt_ec_get_public_key(vl_crypt_ec_key *key, unsigned char *out, size_t *out_len);
int vl_crypt_ec_get_private_key(vl_crypt_ec_key *key, unsigned char *out, size_t *out_len);
int vl_crypt_ec_key_curve(const vl_crypt_ec_key *key); /* 0 for NULL */
int vl_crypt_ec_sign(vl_crypt_ec_key *key, const unsigned char *digest, size_t digest_len,
                     unsigned char *sig, size_t *sig_len);
int vl_crypt_ec_verify(vl_crypt_ec_key *key, const unsigned char *digest, size_t digest_len,
                       const unsigned char *sig, size_t sig_len);
int vl_crypt_ec_vko(int hash_type, vl_crypt_ec_key *key,
                    const unsigned char *peer_pub, size_t peer_pub_len,
                    const unsigned char *ukm, size_t ukm_len,
                    unsigned char *out, size_t *out_len);

/* Hashes. */
int vl_crypt_hash_create(vl_crypt_ctx *ctx, int type, vl_crypt_hash_obj **out);
int vl_crypt_hash_dup(const vl_crypt_hash_obj *hash, vl_crypt_hash_obj **out);
void vl_crypt_hash_destroy(vl_crypt_hash_obj *hash);
int vl_crypt_hash_init(vl_crypt_hash_obj *hash);
void vl_crypt_hash_update(vl_crypt_hash_obj *hash, const unsigned char *data, size_t len);
int vl_crypt_hash_final(vl_crypt_hash_obj *hash, unsigned char *out, size_t *out_len);
/* One-shot digest; out must hold the digest size; an unknown type writes nothing. */
void vl_crypt_hash(int type, const unsigned char *data, size_t len, unsigned char *out);

/* Cipher contexts, modes and MACs. */
int vl_crypt_cipher_create(vl_crypt_ctx *ctx, int type, vl_crypt_cipher_ctx **out);
int vl_crypt_cipher_dup(const vl_crypt_cipher_ctx *src, vl_crypt_cipher_ctx **out);
void vl_crypt_cipher_destroy(vl_crypt_cipher_ctx *cctx);
void vl_crypt_cipher_clear(vl_crypt_cipher_ctx *cctx);
int vl_crypt_cipher_encrypt_init(vl_crypt_cipher_ctx *cctx, const unsigned char *key, size_t key_len,
                                 const vl_crypt_cipher_params *params);
int vl_crypt_cipher_decrypt_init(vl_crypt_cipher_ctx *cctx, const unsigned char *key, size_t key_len,
                                 const vl_crypt_cipher_params *params);
int vl_crypt_cipher_encrypt(vl_crypt_cipher_ctx *cctx, const unsigned char *in, unsigned char *out, size_t len);
int vl_crypt_cipher_decrypt(vl_crypt_cipher_ctx *cctx, const unsigned char *in, unsigned char *out, size_t len);
int vl_crypt_cipher_encrypt_in_place(vl_crypt_cipher_ctx *cctx, unsigned char *buf, size_t len);
int vl_crypt_cipher_decrypt_in_place(vl_crypt_cipher_ctx *cctx, unsigned char *buf, size_t len);
int vl_crypt_mac_init(vl_crypt_cipher_ctx *cctx, const unsigned char *key, size_t key_len,
                      const vl_crypt_mac_params *params);
int vl_crypt_mac_update(vl_crypt_cipher_ctx *cctx, const unsigned char *data, size_t len);
int vl_crypt_mac_final(vl_crypt_cipher_ctx *cctx, unsigned char *out, size_t *out_len);

/* CryptoPro key wrap. */
int vl_crypt_key_wrap(vl_crypt_ctx *ctx, int cipher_type,
                      const unsigned char *kek, size_t kek_len,
                      const unsigned char *cek, size_t cek_len,
                      const unsigned char *ukm, size_t ukm_len,
                      vl_crypt_wrapped_key *out);
int vl_crypt_key_unwrap(vl_crypt_ctx *ctx, int cipher_type,
                        const unsigned char *kek, size_t kek_len,
                        const vl_crypt_wrapped_key *wrapped,
                        unsigned char *out, size_t out_len);
int vl_crypt_kek_diversify(vl_crypt_ctx *ctx, int cipher_type,
                           unsigned char *kek, size_t kek_len,
                           const unsigned char *ukm, size_t ukm_len);
int vl_crypt_key_wrap_diversified(vl_crypt_ctx *ctx, int cipher_type,
                                  const unsigned char *kek, size_t kek_len,
                                  const unsigned char *cek, size_t cek_len,
                                  const unsigned char *ukm, size_t ukm_len,
                                  vl_crypt_wrapped_key *out);
int vl_crypt_key_unwrap_diversified(vl_crypt_ctx *ctx, int cipher_type,
                                    const unsigned char *kek, size_t kek_len,
                                    const vl_crypt_wrapped_key *wrapped,
                                    unsigned char *out, size_t out_len);

#ifdef __cplusplus
}
#endif

#endif /* VL_CRYPT_H */
