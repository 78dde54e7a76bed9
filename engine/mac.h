// MAC digests: EVP_MD slots over MAC contexts of the software library. The key
// arrives through the control command sent by the MAC public-key method.
#pragma once

#include <cstddef>

#include <openssl/evp.h>

struct vl_eng_mac_info {
    int nid;
    int crypt_type;   // the software library's cipher type
    int block_size;
    int mac_size;     // bytes produced
};

// The row of a MAC NID, or nullptr.
const vl_eng_mac_info *vl_eng_mac_info_of(int nid);

std::size_t vl_eng_mac_ctx_size();
int vl_eng_mac_init(EVP_MD_CTX *ctx);
int vl_eng_mac_update(EVP_MD_CTX *ctx, const void *data, std::size_t len);
int vl_eng_mac_final(EVP_MD_CTX *ctx, unsigned char *out);
int vl_eng_mac_copy(EVP_MD_CTX *to, const EVP_MD_CTX *from);
int vl_eng_mac_cleanup(EVP_MD_CTX *ctx);
int vl_eng_mac_ctrl(EVP_MD_CTX *ctx, int cmd, int p1, void *p2);
