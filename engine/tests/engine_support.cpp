/*
 * The tests reach the engine through these helpers, which wrap OpenSSL's multi-step calls into
 * single calls on byte vectors. EngineEnvironment makes the engine OpenSSL's default, and the
 * helpers pass no engine of their own, so they rely on its SetUp having run. Failure comes back as
 * an empty vector or a null key, while the reason stays in the thread's error queue for lastError,
 * hasLastError or hadError. Where the output length is not known, a first call with a null buffer
 * measures it and a second fills the vector.
 */
#include "engine/tests/engine_support.h"

#include <openssl/engine.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "engine/mac_key.h"
#include "engine/vl_engine.h"

namespace vlengtest {

void EngineEnvironment::SetUp() {
    ASSERT_EQ(vl_eng_load_engine(), 1);
    ENGINE *e = vl_eng_get0_engine();
    ASSERT_NE(e, nullptr);
    // Takes a functional reference, which ENGINE_finish in TearDown gives back.
    ASSERT_EQ(ENGINE_init(e), 1);
    // Random numbers are masked out, so OpenSSL's own generator stays the default.
    ASSERT_EQ(ENGINE_set_default(e, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND), 1);
}

void EngineEnvironment::TearDown() {
    ENGINE *e = vl_eng_get0_engine();
    ASSERT_NE(e, nullptr);
    // Being a default means being listed in OpenSSL's method tables, which can hold references of
    // their own. The entries are removed before the finish and unload below, so that no table
    // still leads to an engine being taken down.
    ENGINE_unregister_ciphers(e);
    ENGINE_unregister_digests(e);
    ENGINE_unregister_pkey_meths(e);
    ENGINE_unregister_pkey_asn1_meths(e);
    EXPECT_EQ(ENGINE_finish(e), 1);
    EXPECT_EQ(vl_eng_unload_engine(), 1);
}

ErrorEntry lastError() {
    ErrorEntry entry;
    const char *func = nullptr;
    // Peeking leaves the entry in place, so a test can check the same error more than once. The
    // function text belongs to the queue, which is why it is copied into a string below.
    unsigned long e = ERR_peek_last_error_all(nullptr, nullptr, &func, nullptr, nullptr);
    if (e == 0) return entry;
    entry.present = true;
    entry.lib = ERR_GET_LIB(e);
    entry.reason = ERR_GET_REASON(e);
    entry.func = func != nullptr ? func : "";
    return entry;
}

::testing::AssertionResult hasLastError(int lib, int reason, const char *func) {
    ErrorEntry e = lastError();
    if (!e.present) return ::testing::AssertionFailure() << "the error queue is empty";
    // The expected reason is packed and unpacked first, which cuts it to the bits that an error
    // code can hold, just as happened to the queued one.
    if (e.lib == lib && e.reason == ERR_GET_REASON(ERR_PACK(0, 0, reason)) && e.func == func)
        return ::testing::AssertionSuccess();
    const char *text = ERR_reason_error_string(ERR_PACK(e.lib, 0, e.reason));
    return ::testing::AssertionFailure() << "last error: lib " << e.lib << ", reason " << e.reason << " ("
                                         << (text ? text : "?") << "), function \"" << e.func << "\"";
}

::testing::AssertionResult hadError(int lib, int reason, const char *func) {
    std::string seen;
    const char *f = nullptr;
    unsigned long e;
    bool found = false;
    // Goes on after a match, because callers count on an empty queue afterwards and the failure
    // text lists all entries, oldest first.
    while ((e = ERR_get_error_all(nullptr, nullptr, &f, nullptr, nullptr)) != 0) {
        const char *text = ERR_reason_error_string(e);
        seen += std::string(" [") + (f ? f : "") + ": " + (text ? text : "?") + "]";
        if (ERR_GET_LIB(e) == lib && ERR_GET_REASON(e) == ERR_GET_REASON(ERR_PACK(0, 0, reason)) && f != nullptr &&
            std::string(f) == func)
            found = true;
    }
    if (found) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "queued errors:" << (seen.empty() ? " none" : seen);
}

Bytes oidDer(int nid) {
    const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
    int len = i2d_ASN1_OBJECT(obj, nullptr);
    Bytes der(len > 0 ? static_cast<size_t>(len) : 0);
    // i2d moves the pointer past what it wrote, so it gets a separate variable and not the
    // vector's own pointer.
    unsigned char *p = der.data();
    i2d_ASN1_OBJECT(obj, &p);
    return der;
}

Pkey generateKey(int alg_nid, const char *paramset) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(alg_nid, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) return nullptr;
    // The parameter set is stored in the context, so it must be set after keygen_init and before
    // keygen.
    if (EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", paramset) <= 0) return nullptr;
    // Starting from null makes OpenSSL allocate the key, and the returned Pkey then owns it.
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &key) <= 0) return nullptr;
    return Pkey(key);
}

Pkey macKey(int mac_nid, const Bytes &key, int mac_param_nid) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(mac_nid, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) return nullptr;
    // The control takes the key's length as its number and the bytes as its pointer; -1 means no
    // check on the key type.
    if (EVP_PKEY_CTX_ctrl(ctx.get(), -1, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_SET_MAC_KEY, static_cast<int>(key.size()),
                          const_cast<unsigned char *>(key.data())) <= 0)
        return nullptr;
    // Zero leaves the MAC's default parameter set in place. Any other NID is passed by address,
    // with the number argument unused.
    if (mac_param_nid != 0 &&
        EVP_PKEY_CTX_ctrl(ctx.get(), -1, EVP_PKEY_OP_KEYGEN, kVlEngSetParamsetCmd, 0, &mac_param_nid) <= 0)
        return nullptr;
    EVP_PKEY *out = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &out) <= 0) return nullptr;
    return Pkey(out);
}

Bytes publicDer(const EVP_PKEY *pkey) {
    unsigned char *der = nullptr;
    // With a null pointer i2d allocates the buffer itself, so it is copied and then released with
    // OPENSSL_free.
    int len = i2d_PUBKEY(const_cast<EVP_PKEY *>(pkey), &der);
    if (len <= 0) return {};
    Bytes out(der, der + len);
    OPENSSL_free(der);
    return out;
}

Bytes privateDer(const EVP_PKEY *pkey) {
    PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(pkey);
    if (p8 == nullptr) return {};
    unsigned char *der = nullptr;
    int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    // Released before the length is checked, so that the failure path frees it too.
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (len <= 0) return {};
    Bytes out(der, der + len);
    // The encoding contains the private key, so the buffer is wiped as it is freed.
    OPENSSL_clear_free(der, static_cast<size_t>(len));
    return out;
}

Pkey fromPublicDer(const Bytes &der) {
    // d2i advances the pointer it is given; the local one keeps the caller's vector untouched.
    const unsigned char *p = der.data();
    return Pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

Pkey fromPrivateDer(const Bytes &der) {
    const unsigned char *p = der.data();
    PKCS8_PRIV_KEY_INFO *p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    if (p8 == nullptr) return nullptr;
    // The new key does not depend on the parsed structure, which can be freed next whether or not
    // the conversion worked.
    Pkey key(EVP_PKCS82PKEY(p8));
    PKCS8_PRIV_KEY_INFO_free(p8);
    return key;
}

Bytes digest(const char *name, const Bytes &data) {
    const EVP_MD *md = EVP_get_digestbyname(name);
    if (md == nullptr) return {};
    // Room for the longest digest OpenSSL knows, cut afterwards to the real length, for example
    // from 64 to 32 bytes for md_gost12_256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr)) return {};
    out.resize(len);
    return out;
}

Bytes mac(EVP_PKEY *key, const Bytes &data) {
    MdCtx ctx(EVP_MD_CTX_new());
    // No digest is named, so the MAC key's own method decides which one is used.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) <= 0) return {};
    if (EVP_DigestSignUpdate(ctx.get(), data.data(), data.size()) <= 0) return {};
    size_t len = 0;
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &len) <= 0) return {};
    Bytes out(len);
    if (EVP_DigestSignFinal(ctx.get(), out.data(), &len) <= 0) return {};
    out.resize(len);
    return out;
}

Bytes derive(EVP_PKEY *own, EVP_PKEY *peer, const Bytes &ukm) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(own, nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return {};
    if (EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1) return {};
    // The UKM travels through the IV control, and must be set before the length query and the
    // derivation. An empty vector skips the control, so the method sees no UKM at all.
    if (!ukm.empty() && EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_SET_IV, static_cast<int>(ukm.size()),
                                          const_cast<unsigned char *>(ukm.data())) != 1)
        return {};
    std::size_t len = 0;
    if (EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) return {};
    Bytes out(len);
    if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) return {};
    out.resize(len);
    return out;
}

Bytes encrypt(EVP_PKEY *recipient, const Bytes &cek, EVP_PKEY *sender, const Bytes &ukm, size_t *measured) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(recipient, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0) return {};
    // derive_set_peer also accepts a context prepared for encryption, where it supplies the
    // sender's key.
    if (sender != nullptr && EVP_PKEY_derive_set_peer(ctx.get(), sender) <= 0) return {};
    // The length is fixed at 8 here, so a UKM that is not empty must hold at least 8 bytes; derive
    // passes the vector's full size instead.
    if (!ukm.empty() &&
        EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_SET_IV, 8, const_cast<unsigned char *>(ukm.data())) <= 0)
        return {};
    size_t len = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, cek.data(), cek.size()) <= 0) return {};
    // Stored before the real run, so a test can compare the announced length with the size of the
    // returned vector, which is cut to what was written.
    if (measured != nullptr) *measured = len;
    Bytes out(len);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, cek.data(), cek.size()) <= 0) return {};
    out.resize(len);
    return out;
}

}  // namespace vlengtest
