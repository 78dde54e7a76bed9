// A PKCS#11 session handed to the engine: reference counted, with the token
// library's function list, the session handle and a lock. Every engine
// object that works on the token holds a reference; the last release closes
// the session when the wrapper was asked to.
//
// The call wrappers pass the stored handle first and turn a failing return
// value into one error entry named after the call. They never lock: a
// sequence of calls that forms one operation takes lock() before the first
// and unlock() after the last.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/util/mtx.h"
#include "engine/vl_engine_p11.h"

class vl_eng_p11_session {
public:
    // Drops one reference; the last one closes the session (when asked to)
    // and frees the object.
    void release();
    void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // 1, or 0 with "mutex lock failed" / "mutex unlock failed".
    int lock();
    int unlock();

    // One wrapper per session-scoped Cryptoki call: 1 on CKR_OK, else 0.
    int get_session_info(CK_SESSION_INFO_PTR info);
    int get_operation_state(CK_BYTE_PTR operation_state, CK_ULONG_PTR operation_state_len);
    int set_operation_state(CK_BYTE_PTR operation_state, CK_ULONG operation_state_len, CK_OBJECT_HANDLE encryption_key, CK_OBJECT_HANDLE authentication_key);
    int login(CK_USER_TYPE user_type, CK_BYTE_PTR pin, CK_ULONG pin_len);
    int logout();
    int create_object(CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object);
    int copy_object(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR new_object);
    int destroy_object(CK_OBJECT_HANDLE object);
    int get_object_size(CK_OBJECT_HANDLE object, CK_ULONG_PTR size);
    int get_attribute_value(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count);
    int set_attribute_value(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count);
    int find_objects_init(CK_ATTRIBUTE_PTR templ, CK_ULONG count);
    int find_objects(CK_OBJECT_HANDLE_PTR object, CK_ULONG max_object_count, CK_ULONG_PTR object_count);
    int find_objects_final();
    int encrypt_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    int encrypt(CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR encrypted_data, CK_ULONG_PTR encrypted_data_len);
    int encrypt_update(CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR encrypted_part, CK_ULONG_PTR encrypted_part_len);
    int encrypt_final(CK_BYTE_PTR last_encrypted_part, CK_ULONG_PTR last_encrypted_part_len);
    int decrypt_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    int decrypt(CK_BYTE_PTR encrypted_data, CK_ULONG encrypted_data_len, CK_BYTE_PTR data, CK_ULONG_PTR data_len);
    int decrypt_update(CK_BYTE_PTR encrypted_part, CK_ULONG encrypted_part_len, CK_BYTE_PTR part, CK_ULONG_PTR part_len);
    int decrypt_final(CK_BYTE_PTR last_part, CK_ULONG_PTR last_part_len);
    int digest_init(CK_MECHANISM_PTR mechanism);
    int digest(CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR digest, CK_ULONG_PTR digest_len);
    int digest_update(CK_BYTE_PTR part, CK_ULONG part_len);
    int digest_key(CK_OBJECT_HANDLE key);
    int digest_final(CK_BYTE_PTR digest, CK_ULONG_PTR digest_len);
    int sign_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    int sign(CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature, CK_ULONG_PTR signature_len);
    int sign_update(CK_BYTE_PTR part, CK_ULONG part_len);
    int sign_final(CK_BYTE_PTR signature, CK_ULONG_PTR signature_len);
    int sign_recover_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    int sign_recover(CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature, CK_ULONG_PTR signature_len);
    int verify_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    int verify(CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature, CK_ULONG signature_len);
    int verify_update(CK_BYTE_PTR part, CK_ULONG part_len);
    int verify_final(CK_BYTE_PTR signature, CK_ULONG signature_len);
    int verify_recover_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    int verify_recover(CK_BYTE_PTR signature, CK_ULONG signature_len, CK_BYTE_PTR data, CK_ULONG_PTR data_len);
    int digest_encrypt_update(CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR encrypted_part, CK_ULONG_PTR encrypted_part_len);
    int decrypt_digest_update(CK_BYTE_PTR encrypted_part, CK_ULONG encrypted_part_len, CK_BYTE_PTR part, CK_ULONG_PTR part_len);
    int sign_encrypt_update(CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR encrypted_part, CK_ULONG_PTR encrypted_part_len);
    int decrypt_verify_update(CK_BYTE_PTR encrypted_part, CK_ULONG encrypted_part_len, CK_BYTE_PTR part, CK_ULONG_PTR part_len);
    int generate_key(CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR key);
    int generate_key_pair(CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR public_key_template, CK_ULONG public_key_attribute_count, CK_ATTRIBUTE_PTR private_key_template, CK_ULONG private_key_attribute_count, CK_OBJECT_HANDLE_PTR public_key, CK_OBJECT_HANDLE_PTR private_key);
    int wrap_key(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE key, CK_BYTE_PTR wrapped_key, CK_ULONG_PTR wrapped_key_len);
    int unwrap_key(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE unwrapping_key, CK_BYTE_PTR wrapped_key, CK_ULONG wrapped_key_len, CK_ATTRIBUTE_PTR templ, CK_ULONG attribute_count, CK_OBJECT_HANDLE_PTR key);
    int derive_key(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE base_key, CK_ATTRIBUTE_PTR templ, CK_ULONG attribute_count, CK_OBJECT_HANDLE_PTR key);
    int seed_random(CK_BYTE_PTR seed, CK_ULONG seed_len);
    int generate_random(CK_BYTE_PTR random_data, CK_ULONG random_len);
    int get_function_status();
    int cancel_function();

private:
    friend vl_eng_p11_session *vl_eng_p11_session_wrap(CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE, int,
                                                       const vl_eng_mutex_callbacks *);
    vl_eng_p11_session(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE handle, bool close_on_release)
        : functions_(functions), handle_(handle), close_on_release_(close_on_release) {}
    ~vl_eng_p11_session() = default;

    static int checked(CK_RV rv, int func);

    std::atomic<std::int32_t> refs_{1};
    CK_FUNCTION_LIST_PTR functions_;  // the caller's, not owned
    CK_SESSION_HANDLE handle_;
    bool close_on_release_;
    std::unique_ptr<vl_eng_mtx> own_lock_;  // set unless the caller gave its lock
    vl_eng_mutex_callbacks callbacks_{};
};

// Holds one session lock for a scope; `locked()` tells whether it was taken,
// `unlock()` gives it back early and reports whether that worked.
class vl_eng_p11_session_lock {
public:
    explicit vl_eng_p11_session_lock(vl_eng_p11_session *session) : session_(session), locked_(session->lock()) {}
    ~vl_eng_p11_session_lock() {
        if (locked_) session_->unlock();
    }
    vl_eng_p11_session_lock(const vl_eng_p11_session_lock &) = delete;
    vl_eng_p11_session_lock &operator=(const vl_eng_p11_session_lock &) = delete;

    bool locked() const { return locked_ != 0; }
    int unlock() {
        locked_ = 0;
        return session_->unlock();
    }

private:
    vl_eng_p11_session *session_;
    int locked_;
};
