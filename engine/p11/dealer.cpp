/*
 * Runs whole operations on a PKCS#11 token through a shared, reference-counted session. The steps
 * of an operation, such as init and sign, stay under one session lock, because a session keeps the
 * state of the active operation and another thread's call could mix with it. Results count only if
 * the unlock also succeeds, and output lengths are written back only on success. Derivation goes
 * further: a key object already made on the token is destroyed when a later step fails.
 */
#include "engine/p11/dealer.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <openssl/obj_mac.h>

#include "engine/err.h"
#include "engine/orig/gost_ameth.h"

namespace {

constexpr std::size_t kUkmSize = sizeof(vl_eng_derive_data::ukm);

// Shifting makes the byte order independent of the host: 0x102 is written as 02 01 00 00. Returns
// the position after the field, so that calls can be chained.
unsigned char *putLe32(unsigned char *p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
    return p + 4;
}

}  // namespace

std::size_t vl_eng_p11_pack_2012_derive_params(const vl_eng_derive_data &data, unsigned char *out,
                                               std::size_t out_size) {
    // The 12 is the three 4-byte fields. For a 64-byte peer key the KDF is at offset 0, the key
    // length at 4, the key at 8, the UKM length at 72 and the UKM at 76.
    std::size_t size = data.peer_pub_len + 12 + kUkmSize;
    // Both limits are checked before the first write, so 0 means that `out` is untouched. A huge
    // peer length could wrap the sum above, but the first test rejects it.
    if (data.peer_pub_len > sizeof(data.peer_pub) || out_size < size) return 0;
    unsigned char *p = putLe32(out, static_cast<std::uint32_t>(CKD_NULL));
    p = putLe32(p, static_cast<std::uint32_t>(data.peer_pub_len));
    std::memcpy(p, data.peer_pub, data.peer_pub_len);
    p = putLe32(p + data.peer_pub_len, static_cast<std::uint32_t>(kUkmSize));
    std::memcpy(p, data.ukm, kUkmSize);
    return size;
}

// The constructor takes the session reference that the destructor drops. If the allocation fails
// the constructor never runs, so no reference is left behind and the result is an empty pointer.
std::unique_ptr<vl_eng_p11_dealer> vl_eng_p11_dealer::create(vl_eng_p11_session *session) {
    if (session == nullptr) return nullptr;
    auto *dealer = new (std::nothrow) vl_eng_p11_dealer(session);
    if (dealer == nullptr) VL_ENG_ERR(VL_ENG_F_VL_ENG_NEW_P11_EVP_PKEY, ERR_R_MALLOC_FAILURE);
    return std::unique_ptr<vl_eng_p11_dealer>(dealer);
}

vl_eng_p11_dealer::~vl_eng_p11_dealer() { session_->release(); }

int vl_eng_p11_dealer::random(unsigned char *buf, std::size_t len) {
    vl_eng_p11_session_lock guard(session_);
    if (!guard.locked()) return 0;
    int generated = session_->generate_random(buf, len);
    // The unlock stands first so that it runs even when generation failed.
    return guard.unlock() && generated;
}

int vl_eng_p11_dealer::sign(const vl_eng_p11_gost_private_key &key, const unsigned char *dgst, std::size_t dgst_len,
                            unsigned char *sig, std::size_t *sig_len) {
    CK_MECHANISM mechanism{0, nullptr, 0};
    switch (key.algorithm()) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256: mechanism.mechanism = CKM_GOSTR3410; break;
    case NID_id_GostR3410_2012_512: mechanism.mechanism = CKM_GOSTR3410_512; break;
    default: VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_DEALER_SIGN, VL_ENG_R_WRONG_KEY); return 0;
    }
    vl_eng_p11_session_lock guard(session_);
    if (!guard.locked()) return 0;
    // PKCS#11 uses this value both ways: buffer size in, signature length out. A local copy keeps
    // *sig_len unchanged on failure.
    CK_ULONG len = *sig_len;
    int signed_ok = session_->sign_init(&mechanism, key.handle()) &&
                    session_->sign(const_cast<unsigned char *>(dgst), dgst_len, sig, &len);
    if (!guard.unlock() || !signed_ok) return 0;
    // A signature of another size than the key's would reach OpenSSL as a
    // valid-looking result with garbage or missing bytes.
    if (len != static_cast<CK_ULONG>(vl_eng_gost_signature_size(key.algorithm()))) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_DEALER_SIGN, VL_ENG_R_WRONG_DATA_FROM_TOKEN);
        return 0;
    }
    *sig_len = len;
    return 1;
}

std::unique_ptr<vl_eng_p11_secret_key> vl_eng_p11_dealer::derive(const vl_eng_p11_gost_private_key &key,
                                                                 const vl_eng_derive_data &data) {
    vl_eng_p11_session_lock guard(session_);
    if (!guard.locked()) return nullptr;
    // Both parameter blocks live outside the switch because the mechanism only points at them, and
    // they must last until derive_key is called.
    CK_GOSTR3410_DERIVE_PARAMS params2001{};
    unsigned char params2012[sizeof(data.peer_pub) + 12 + kUkmSize];
    CK_MECHANISM mechanism{0, nullptr, 0};
    // The 2001 mechanism takes a struct of pointers and lengths, while the 2012 one takes a flat
    // byte string, so only the second needs packing.
    switch (key.algorithm()) {
    case NID_id_GostR3410_2001:
        params2001.kdf = CKD_NULL;
        params2001.pPublicData = const_cast<unsigned char *>(data.peer_pub);
        params2001.ulPublicDataLen = data.peer_pub_len;
        params2001.pUKM = const_cast<unsigned char *>(data.ukm);
        params2001.ulUKMLen = kUkmSize;
        mechanism = {CKM_GOSTR3410_DERIVE, &params2001, sizeof(params2001)};
        break;
    case NID_id_GostR3410_2012_256:
    case NID_id_GostR3410_2012_512: {
        std::size_t size = vl_eng_p11_pack_2012_derive_params(data, params2012, sizeof(params2012));
        if (size == 0) {
            VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_DEALER_DERIVE, VL_ENG_R_WRONG_KEY_LEN);
            return nullptr;
        }
        mechanism = {CKM_GOSTR3410_12_DERIVE, params2012, size};
        break;
    }
    default: VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_DEALER_DERIVE, VL_ENG_R_WRONG_KEY); return nullptr;
    }
    CK_OBJECT_CLASS secret_class = CKO_SECRET_KEY;
    CK_KEY_TYPE secret_type = CKK_GOST28147;
    // Makes the agreed key a session object, which is not stored permanently on the token.
    CK_BBOOL on_token = CK_FALSE;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &secret_class, sizeof(secret_class)},
                           {CKA_KEY_TYPE, &secret_type, sizeof(secret_type)},
                           {CKA_TOKEN, &on_token, sizeof(on_token)}};
    CK_OBJECT_HANDLE derived = 0;
    if (!session_->derive_key(&mechanism, key.handle(), tmpl, 3, &derived)) return nullptr;
    // Success without an object would later read and destroy handle 0.
    if (derived == 0) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_DEALER_DERIVE, VL_ENG_R_WRONG_DATA_FROM_TOKEN);
        return nullptr;
    }
    // Until this wrapper exists, the bare handle is the only reference to the object, so a failure
    // here must destroy it directly.
    std::unique_ptr<vl_eng_p11_secret_key> secret = vl_eng_p11_secret_key::create(session_, derived);
    if (!secret) {
        session_->destroy_object(derived);  // still under the lock
        return nullptr;
    }
    if (!guard.unlock()) {
        // A lock that failed to unlock may still be held: taking it again for
        // destroy_on_token() would fail or hang and leave the agreed key on
        // the token, so the object goes in the sequence that made it.
        session_->destroy_object(derived);
        return nullptr;
    }
    return secret;
}

int vl_eng_p11_dealer::digest(int md_nid, const unsigned char *data, std::size_t len, unsigned char *out,
                              std::size_t *out_len) {
    // The 2012 256-bit mechanism is the starting value, used for every md_nid other than the two
    // tested below.
    CK_MECHANISM mechanism{CKM_GOSTR3411_12_256, nullptr, 0};
    if (md_nid == NID_id_GostR3411_94)
        mechanism.mechanism = CKM_GOSTR3411;
    else if (md_nid == NID_id_GostR3411_2012_512)
        mechanism.mechanism = CKM_GOSTR3411_12_512;
    vl_eng_p11_session_lock guard(session_);
    if (!guard.locked()) return 0;
    CK_ULONG produced = *out_len;
    int digested = session_->digest_init(&mechanism) &&
                   session_->digest(const_cast<unsigned char *>(data), len, out, &produced);
    if (!guard.unlock() || !digested) return 0;
    *out_len = produced;
    return 1;
}
