/*
 * Wraps a secret key handle and reads its value from the token on each request, keeping no copy in
 * the object.
 */
#include "engine/p11/secret_key.h"

#include <new>

#include "engine/err.h"

std::unique_ptr<vl_eng_p11_secret_key> vl_eng_p11_secret_key::create(vl_eng_p11_session *session,
                                                                      CK_OBJECT_HANDLE handle) {
    auto *key = new (std::nothrow) vl_eng_p11_secret_key(session, handle);
    if (key == nullptr) VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_DEALER_DERIVE, ERR_R_MALLOC_FAILURE);
    return std::unique_ptr<vl_eng_p11_secret_key>(key);
}

vl_eng_p11_bytes vl_eng_p11_secret_key::value() {
    vl_eng_p11_session_lock guard(session());
    if (!guard.locked()) return {};
    vl_eng_p11_bytes value = vl_eng_p11_read_bytes_attr(session(), handle(), CKA_VALUE);
    // A failed unlock discards the bytes already read; their destructor cleanses them.
    if (!guard.unlock()) return {};
    return value;
}
