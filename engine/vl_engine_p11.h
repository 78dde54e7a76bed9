// The engine's token interface for the application: a PKCS#11 session that
// the application opened is handed to the engine once, and GOST key pairs on
// that token become EVP_PKEYs whose private operations run on the token.
#pragma once

#include <openssl/evp.h>

#include "platform/vlpkcs11ext/vlpkcs11ext.h"

class vl_eng_p11_session;

// A caller's lock that a wrapped session shares; both functions get `mutex`
// and return nonzero on success. Copied at wrapping.
struct vl_eng_mutex_callbacks {
    void *mutex;
    int (*lock)(void *mutex);
    int (*unlock)(void *mutex);
};

// Wraps an open session; the caller holds the one reference it returns.
// With `close_on_release` nonzero the last release closes the session. With
// null `callbacks` the session gets a lock of its own. nullptr (with an error
// entry) when `functions` is null or memory runs out.
vl_eng_p11_session *vl_eng_p11_session_wrap(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE handle,
                                            int close_on_release, const vl_eng_mutex_callbacks *callbacks);

// Drops the caller's reference; null is accepted.
void vl_eng_p11_session_free(vl_eng_p11_session *session);

// A GOST key pair on the session's token as an EVP_PKEY: signing, derivation
// and decryption run on the token, the rest in software. `private_key` may be
// 0 (public operations only). The key pair holds its own session references.
// Needs the engine as OpenSSL's default for public-key ASN.1 methods.
EVP_PKEY *vl_eng_p11_key_pair_wrap(vl_eng_p11_session *session, CK_OBJECT_HANDLE private_key,
                                   CK_OBJECT_HANDLE public_key);
