/*
 * Ties a token object to its session and reads attributes through that session. Each wrapper takes
 * a session reference when built and drops it when destroyed, so the session outlives its objects.
 * A handle of 0 marks a wrapper that has let go of its token object.
 */
#include "engine/p11/object.h"

#include "engine/err.h"

int vl_eng_p11_read_ulong_attr(vl_eng_p11_session *session, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type,
                               CK_ULONG *value) {
    CK_ATTRIBUTE attribute{type, value, sizeof(*value)};
    return session->get_attribute_value(handle, &attribute, 1);
}

vl_eng_p11_bytes vl_eng_p11_read_bytes_attr(vl_eng_p11_session *session, CK_OBJECT_HANDLE handle,
                                            CK_ATTRIBUTE_TYPE type) {
    // With a null pValue the token only fills in ulValueLen.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (!session->get_attribute_value(handle, &attribute, 1)) return {};
    if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_SESS_GET_ATTRIBUTE_VALUE, VL_ENG_R_WRONG_DATA_FROM_TOKEN);
        return {};
    }
    std::size_t len = attribute.ulValueLen;
    // A zero-length attribute still gets a one-byte buffer, so the result tests true and differs
    // from a failure.
    auto *buf = static_cast<unsigned char *>(OPENSSL_zalloc(len ? len : 1));
    if (buf == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_SESS_GET_ATTRIBUTE_VALUE, ERR_R_MALLOC_FAILURE);
        return {};
    }
    attribute.pValue = buf;
    // The length may change between the calls: 64 then 60 is kept as 60 bytes, 64 then 66 is
    // refused.
    if (!session->get_attribute_value(handle, &attribute, 1) || attribute.ulValueLen > len) {
        if (attribute.ulValueLen > len) VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_SESS_GET_ATTRIBUTE_VALUE, VL_ENG_R_WRONG_DATA_FROM_TOKEN);
        OPENSSL_clear_free(buf, len);
        return {};
    }
    // Only what the second call wrote counts.
    return vl_eng_p11_bytes(buf, attribute.ulValueLen);
}

vl_eng_p11_object::vl_eng_p11_object(vl_eng_p11_session *session, CK_OBJECT_HANDLE handle)
    : session_(session), handle_(handle) {
    session_->add_ref();
}

vl_eng_p11_object::~vl_eng_p11_object() { session_->release(); }

int vl_eng_p11_object::forget_handle() {
    if (!session_->lock()) return 0;
    handle_ = 0;
    return session_->unlock();
}

int vl_eng_p11_object::destroy_on_token() {
    if (!session_->lock()) return 0;
    int destroyed = session_->destroy_object(handle_);
    if (destroyed) handle_ = 0;
    // Unlocks even when the destroy failed; otherwise the session would stay locked.
    int unlocked = session_->unlock();
    return destroyed && unlocked;
}
