/*
 * Creates, locks and frees the shared session wrapper and forwards its Cryptoki calls to the
 * function list. vl_eng_p11_session_wrap() returns the object holding one reference; wrappers of
 * token objects add theirs, and whichever holder releases last triggers the delete. The forwarding
 * methods hand their return value to checked(), which yields 1, or queues an error and yields 0.
 * Init, update and final calls share operation state inside the PKCS#11 session, so callers keep
 * the lock across such a sequence.
 */
#include "engine/p11/sess.h"

#include <new>

#include "engine/err.h"

// The caller owns the one reference the new object starts with and gives it back through
// vl_eng_p11_session_free(). On nullptr the PKCS#11 session stays open and remains the caller's,
// whatever close_on_release says.
vl_eng_p11_session *vl_eng_p11_session_wrap(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE handle,
                                            int close_on_release, const vl_eng_mutex_callbacks *callbacks) {
    // A null list would only crash at the first call or at the last release.
    if (functions == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_SESS_INIT, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    auto *session = new (std::nothrow) vl_eng_p11_session(functions, handle, close_on_release != 0);
    if (session == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_SESS_INIT, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    if (callbacks != nullptr) {
        // The struct is copied, so the caller may discard its own, but the mutex behind it has to
        // stay usable for as long as the session is locked through it. own_lock_ remains empty,
        // and that is what lock() and unlock() test.
        session->callbacks_ = *callbacks;
    } else {
        session->own_lock_ = vl_eng_mtx_init();
        if (!session->own_lock_) {
            // Plain delete instead of release(), which could close a session the caller still
            // owns.
            delete session;
            return nullptr;
        }
    }
    return session;
}

// Gives up only the caller's reference: with two key objects alive the count goes from 3 to 2 and
// the session stays open. Null is accepted.
void vl_eng_p11_session_free(vl_eng_p11_session *session) {
    if (session != nullptr) session->release();
}

void vl_eng_p11_session::release() {
    // fetch_sub returns the count before the decrement, so 2 means another holder remains and 1
    // means this was the last. The acquire-release order makes what other threads did before their
    // own release visible ahead of the delete.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The last holder: nobody can report a failure to close any more.
    if (close_on_release_) functions_->C_CloseSession(handle_);
    delete this;
}

int vl_eng_p11_session::lock() {
    // A missing lock callback counts as a failure, not as permission to run unlocked: callers get
    // 0 and must skip both the token calls and the unlock.
    int ok = own_lock_ ? own_lock_->lock()
                       : (callbacks_.lock != nullptr && callbacks_.lock(callbacks_.mutex));
    if (!ok) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_SESS_LOCK, VL_ENG_R_MUTEX_LOCK_FAILED);
        return 0;
    }
    return 1;
}

// Callers treat a failure here as failure of the whole operation, even when the token calls before
// it worked; read_key_attributes() and destroy_on_token() both return 0 then.
int vl_eng_p11_session::unlock() {
    int ok = own_lock_ ? own_lock_->unlock()
                       : (callbacks_.unlock != nullptr && callbacks_.unlock(callbacks_.mutex));
    if (!ok) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_SESS_UNLOCK, VL_ENG_R_MUTEX_UNLOCK_FAILED);
        return 0;
    }
    return 1;
}

// Anything but CKR_OK becomes 0, so outcomes such as CKR_BUFFER_TOO_SMALL or CKR_SIGNATURE_INVALID
// look the same as a broken device in the return value. What is left of the difference is the
// reason vl_eng_reason_from_p11() derives from rv.
int vl_eng_p11_session::checked(CK_RV rv, int func) {
    if (rv == CKR_OK) return 1;
    VL_ENG_ERR(func, vl_eng_reason_from_p11(rv));
    return 0;
}

int vl_eng_p11_session::get_session_info(CK_SESSION_INFO_PTR info) {
    return checked(functions_->C_GetSessionInfo(handle_, info), VL_ENG_F_VL_ENG_P11_SESS_GET_SESSION_INFO);
}

int vl_eng_p11_session::get_operation_state(CK_BYTE_PTR operation_state, CK_ULONG_PTR operation_state_len) {
    return checked(functions_->C_GetOperationState(handle_, operation_state, operation_state_len), VL_ENG_F_VL_ENG_P11_SESS_GET_OPERATION_STATE);
}

int vl_eng_p11_session::set_operation_state(CK_BYTE_PTR operation_state, CK_ULONG operation_state_len, CK_OBJECT_HANDLE encryption_key, CK_OBJECT_HANDLE authentication_key) {
    return checked(functions_->C_SetOperationState(handle_, operation_state, operation_state_len, encryption_key, authentication_key), VL_ENG_F_VL_ENG_P11_SESS_SET_OPERATION_STATE);
}

// Login applies to all of the application's sessions on that token, so one made through another
// session can already be in force; the library then answers CKR_USER_ALREADY_LOGGED_IN and this
// returns 0.
int vl_eng_p11_session::login(CK_USER_TYPE user_type, CK_BYTE_PTR pin, CK_ULONG pin_len) {
    return checked(functions_->C_Login(handle_, user_type, pin, pin_len), VL_ENG_F_VL_ENG_P11_SESS_LOGIN);
}

// Handles of private objects become invalid with the logout, while object wrappers keep the number
// they stored until forget_handle() clears it.
int vl_eng_p11_session::logout() {
    return checked(functions_->C_Logout(handle_), VL_ENG_F_VL_ENG_P11_SESS_LOGOUT);
}

int vl_eng_p11_session::create_object(CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    return checked(functions_->C_CreateObject(handle_, templ, count, object), VL_ENG_F_VL_ENG_P11_SESS_CREATE_OBJECT);
}

int vl_eng_p11_session::copy_object(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR new_object) {
    return checked(functions_->C_CopyObject(handle_, object, templ, count, new_object), VL_ENG_F_VL_ENG_P11_SESS_COPY_OBJECT);
}

int vl_eng_p11_session::destroy_object(CK_OBJECT_HANDLE object) {
    return checked(functions_->C_DestroyObject(handle_, object), VL_ENG_F_VL_ENG_P11_SESS_DESTROY_OBJECT);
}

int vl_eng_p11_session::get_object_size(CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
    return checked(functions_->C_GetObjectSize(handle_, object, size), VL_ENG_F_VL_ENG_P11_SESS_GET_OBJECT_SIZE);
}

// A 0 covers the whole template: one sensitive or unknown attribute fails the call though the
// token may have filled in the others, so a caller asking for several has to check each
// ulValueLen.
int vl_eng_p11_session::get_attribute_value(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    return checked(functions_->C_GetAttributeValue(handle_, object, templ, count), VL_ENG_F_VL_ENG_P11_SESS_GET_ATTRIBUTE_VALUE);
}

int vl_eng_p11_session::set_attribute_value(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    return checked(functions_->C_SetAttributeValue(handle_, object, templ, count), VL_ENG_F_VL_ENG_P11_SESS_SET_ATTRIBUTE_VALUE);
}

// Starts the session's one search. find_objects_final() has to follow even when find_objects()
// fails, or the next init is refused.
int vl_eng_p11_session::find_objects_init(CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    return checked(functions_->C_FindObjectsInit(handle_, templ, count), VL_ENG_F_VL_ENG_P11_SESS_FIND_OBJECTS_INIT);
}

// An exhausted search is a success: the return is 1 with *object_count at 0, so loops end on the
// count.
int vl_eng_p11_session::find_objects(CK_OBJECT_HANDLE_PTR object, CK_ULONG max_object_count, CK_ULONG_PTR object_count) {
    return checked(functions_->C_FindObjects(handle_, object, max_object_count, object_count), VL_ENG_F_VL_ENG_P11_SESS_FIND_OBJECTS);
}

int vl_eng_p11_session::find_objects_final() {
    return checked(functions_->C_FindObjectsFinal(handle_), VL_ENG_F_VL_ENG_P11_SESS_FIND_OBJECTS_FINAL);
}

// Leaves an encryption active in the session, to be finished either by one encrypt() or by updates
// and encrypt_final().
int vl_eng_p11_session::encrypt_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return checked(functions_->C_EncryptInit(handle_, mechanism, key), VL_ENG_F_VL_ENG_P11_SESS_ENCRYPT_INIT);
}

// A null encrypted_data with a valid length pointer only asks for the size and keeps the operation
// active, so the real call can follow without a new init.
int vl_eng_p11_session::encrypt(CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR encrypted_data, CK_ULONG_PTR encrypted_data_len) {
    return checked(functions_->C_Encrypt(handle_, data, data_len, encrypted_data, encrypted_data_len), VL_ENG_F_VL_ENG_P11_SESS_ENCRYPT);
}

int vl_eng_p11_session::encrypt_update(CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR encrypted_part, CK_ULONG_PTR encrypted_part_len) {
    return checked(functions_->C_EncryptUpdate(handle_, part, part_len, encrypted_part, encrypted_part_len), VL_ENG_F_VL_ENG_P11_SESS_ENCRYPT_UPDATE);
}

// Needed even with no data left: it hands out what the token still buffers and ends the operation.
int vl_eng_p11_session::encrypt_final(CK_BYTE_PTR last_encrypted_part, CK_ULONG_PTR last_encrypted_part_len) {
    return checked(functions_->C_EncryptFinal(handle_, last_encrypted_part, last_encrypted_part_len), VL_ENG_F_VL_ENG_P11_SESS_ENCRYPT_FINAL);
}

int vl_eng_p11_session::decrypt_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return checked(functions_->C_DecryptInit(handle_, mechanism, key), VL_ENG_F_VL_ENG_P11_SESS_DECRYPT_INIT);
}

int vl_eng_p11_session::decrypt(CK_BYTE_PTR encrypted_data, CK_ULONG encrypted_data_len, CK_BYTE_PTR data, CK_ULONG_PTR data_len) {
    return checked(functions_->C_Decrypt(handle_, encrypted_data, encrypted_data_len, data, data_len), VL_ENG_F_VL_ENG_P11_SESS_DECRYPT);
}

int vl_eng_p11_session::decrypt_update(CK_BYTE_PTR encrypted_part, CK_ULONG encrypted_part_len, CK_BYTE_PTR part, CK_ULONG_PTR part_len) {
    return checked(functions_->C_DecryptUpdate(handle_, encrypted_part, encrypted_part_len, part, part_len), VL_ENG_F_VL_ENG_P11_SESS_DECRYPT_UPDATE);
}

int vl_eng_p11_session::decrypt_final(CK_BYTE_PTR last_part, CK_ULONG_PTR last_part_len) {
    return checked(functions_->C_DecryptFinal(handle_, last_part, last_part_len), VL_ENG_F_VL_ENG_P11_SESS_DECRYPT_FINAL);
}

int vl_eng_p11_session::digest_init(CK_MECHANISM_PTR mechanism) {
    return checked(functions_->C_DigestInit(handle_, mechanism), VL_ENG_F_VL_ENG_P11_SESS_DIGEST_INIT);
}

int vl_eng_p11_session::digest(CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR digest, CK_ULONG_PTR digest_len) {
    return checked(functions_->C_Digest(handle_, data, data_len, digest, digest_len), VL_ENG_F_VL_ENG_P11_SESS_DIGEST);
}

int vl_eng_p11_session::digest_update(CK_BYTE_PTR part, CK_ULONG part_len) {
    return checked(functions_->C_DigestUpdate(handle_, part, part_len), VL_ENG_F_VL_ENG_P11_SESS_DIGEST_UPDATE);
}

// Feeds the key's value into the running digest inside the token, so the value need not be read
// out; it goes between digest_init() and digest_final() like an update.
int vl_eng_p11_session::digest_key(CK_OBJECT_HANDLE key) {
    return checked(functions_->C_DigestKey(handle_, key), VL_ENG_F_VL_ENG_P11_SESS_DIGEST_KEY);
}

int vl_eng_p11_session::digest_final(CK_BYTE_PTR digest, CK_ULONG_PTR digest_len) {
    return checked(functions_->C_DigestFinal(handle_, digest, digest_len), VL_ENG_F_VL_ENG_P11_SESS_DIGEST_FINAL);
}

int vl_eng_p11_session::sign_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return checked(functions_->C_SignInit(handle_, mechanism, key), VL_ENG_F_VL_ENG_P11_SESS_SIGN_INIT);
}

int vl_eng_p11_session::sign(CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) {
    return checked(functions_->C_Sign(handle_, data, data_len, signature, signature_len), VL_ENG_F_VL_ENG_P11_SESS_SIGN);
}

int vl_eng_p11_session::sign_update(CK_BYTE_PTR part, CK_ULONG part_len) {
    return checked(functions_->C_SignUpdate(handle_, part, part_len), VL_ENG_F_VL_ENG_P11_SESS_SIGN_UPDATE);
}

int vl_eng_p11_session::sign_final(CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) {
    return checked(functions_->C_SignFinal(handle_, signature, signature_len), VL_ENG_F_VL_ENG_P11_SESS_SIGN_FINAL);
}

int vl_eng_p11_session::sign_recover_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return checked(functions_->C_SignRecoverInit(handle_, mechanism, key), VL_ENG_F_VL_ENG_P11_SESS_SIGN_RECOVER_INIT);
}

int vl_eng_p11_session::sign_recover(CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) {
    return checked(functions_->C_SignRecover(handle_, data, data_len, signature, signature_len), VL_ENG_F_VL_ENG_P11_SESS_SIGN_RECOVER);
}

int vl_eng_p11_session::verify_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return checked(functions_->C_VerifyInit(handle_, mechanism, key), VL_ENG_F_VL_ENG_P11_SESS_VERIFY_INIT);
}

// The signature is input here, so its length is a value and not the pointer sign() takes. A wrong
// signature and a failed call both return 0.
int vl_eng_p11_session::verify(CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature, CK_ULONG signature_len) {
    return checked(functions_->C_Verify(handle_, data, data_len, signature, signature_len), VL_ENG_F_VL_ENG_P11_SESS_VERIFY);
}

int vl_eng_p11_session::verify_update(CK_BYTE_PTR part, CK_ULONG part_len) {
    return checked(functions_->C_VerifyUpdate(handle_, part, part_len), VL_ENG_F_VL_ENG_P11_SESS_VERIFY_UPDATE);
}

int vl_eng_p11_session::verify_final(CK_BYTE_PTR signature, CK_ULONG signature_len) {
    return checked(functions_->C_VerifyFinal(handle_, signature, signature_len), VL_ENG_F_VL_ENG_P11_SESS_VERIFY_FINAL);
}

int vl_eng_p11_session::verify_recover_init(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return checked(functions_->C_VerifyRecoverInit(handle_, mechanism, key), VL_ENG_F_VL_ENG_P11_SESS_VERIFY_RECOVER_INIT);
}

int vl_eng_p11_session::verify_recover(CK_BYTE_PTR signature, CK_ULONG signature_len, CK_BYTE_PTR data, CK_ULONG_PTR data_len) {
    return checked(functions_->C_VerifyRecover(handle_, signature, signature_len, data, data_len), VL_ENG_F_VL_ENG_P11_SESS_VERIFY_RECOVER);
}

// Needs both a digest and an encryption started beforehand; one pass over the plaintext feeds
// both, and each is ended by its own final call.
int vl_eng_p11_session::digest_encrypt_update(CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR encrypted_part, CK_ULONG_PTR encrypted_part_len) {
    return checked(functions_->C_DigestEncryptUpdate(handle_, part, part_len, encrypted_part, encrypted_part_len), VL_ENG_F_VL_ENG_P11_SESS_DIGEST_ENCRYPT_UPDATE);
}

int vl_eng_p11_session::decrypt_digest_update(CK_BYTE_PTR encrypted_part, CK_ULONG encrypted_part_len, CK_BYTE_PTR part, CK_ULONG_PTR part_len) {
    return checked(functions_->C_DecryptDigestUpdate(handle_, encrypted_part, encrypted_part_len, part, part_len), VL_ENG_F_VL_ENG_P11_SESS_DECRYPT_DIGEST_UPDATE);
}

int vl_eng_p11_session::sign_encrypt_update(CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR encrypted_part, CK_ULONG_PTR encrypted_part_len) {
    return checked(functions_->C_SignEncryptUpdate(handle_, part, part_len, encrypted_part, encrypted_part_len), VL_ENG_F_VL_ENG_P11_SESS_SIGN_ENCRYPT_UPDATE);
}

// Recovered plaintext goes to the caller as well as into the verification, so it counts as
// unverified until verify_final() returns 1.
int vl_eng_p11_session::decrypt_verify_update(CK_BYTE_PTR encrypted_part, CK_ULONG encrypted_part_len, CK_BYTE_PTR part, CK_ULONG_PTR part_len) {
    return checked(functions_->C_DecryptVerifyUpdate(handle_, encrypted_part, encrypted_part_len, part, part_len), VL_ENG_F_VL_ENG_P11_SESS_DECRYPT_VERIFY_UPDATE);
}

int vl_eng_p11_session::generate_key(CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
    return checked(functions_->C_GenerateKey(handle_, mechanism, templ, count, key), VL_ENG_F_VL_ENG_P11_SESS_GENERATE_KEY);
}

// Both templates and both handles have the same types, so swapped arguments would compile; public
// comes before private in each pair.
int vl_eng_p11_session::generate_key_pair(CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR public_key_template, CK_ULONG public_key_attribute_count, CK_ATTRIBUTE_PTR private_key_template, CK_ULONG private_key_attribute_count, CK_OBJECT_HANDLE_PTR public_key, CK_OBJECT_HANDLE_PTR private_key) {
    return checked(functions_->C_GenerateKeyPair(handle_, mechanism, public_key_template, public_key_attribute_count, private_key_template, private_key_attribute_count, public_key, private_key), VL_ENG_F_VL_ENG_P11_SESS_GENERATE_KEY_PAIR);
}

// wrapping_key, which encrypts, precedes key, which is exported; both are plain object handles, so
// only the order tells them apart. A null wrapped_key asks for the length.
int vl_eng_p11_session::wrap_key(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE key, CK_BYTE_PTR wrapped_key, CK_ULONG_PTR wrapped_key_len) {
    return checked(functions_->C_WrapKey(handle_, mechanism, wrapping_key, key, wrapped_key, wrapped_key_len), VL_ENG_F_VL_ENG_P11_SESS_WRAP_KEY);
}

int vl_eng_p11_session::unwrap_key(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE unwrapping_key, CK_BYTE_PTR wrapped_key, CK_ULONG wrapped_key_len, CK_ATTRIBUTE_PTR templ, CK_ULONG attribute_count, CK_OBJECT_HANDLE_PTR key) {
    return checked(functions_->C_UnwrapKey(handle_, mechanism, unwrapping_key, wrapped_key, wrapped_key_len, templ, attribute_count, key), VL_ENG_F_VL_ENG_P11_SESS_UNWRAP_KEY);
}

// The resulting handle can be given to vl_eng_p11_secret_key::create(), whose value() reads the
// bytes if the token lets them out.
int vl_eng_p11_session::derive_key(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE base_key, CK_ATTRIBUTE_PTR templ, CK_ULONG attribute_count, CK_OBJECT_HANDLE_PTR key) {
    return checked(functions_->C_DeriveKey(handle_, mechanism, base_key, templ, attribute_count, key), VL_ENG_F_VL_ENG_P11_SESS_DERIVE_KEY);
}

// A token may refuse outside seeding; that gives 0 and does not mean its generator is unusable.
int vl_eng_p11_session::seed_random(CK_BYTE_PTR seed, CK_ULONG seed_len) {
    return checked(functions_->C_SeedRandom(handle_, seed, seed_len), VL_ENG_F_VL_ENG_P11_SESS_SEED_RANDOM);
}

// On 0 the buffer must not be used as random data, since nothing says how much of it was filled.
int vl_eng_p11_session::generate_random(CK_BYTE_PTR random_data, CK_ULONG random_len) {
    return checked(functions_->C_GenerateRandom(handle_, random_data, random_len), VL_ENG_F_VL_ENG_P11_SESS_GENERATE_RANDOM);
}

// A legacy call, like cancel_function() below: libraries following current Cryptoki answer
// CKR_FUNCTION_NOT_PARALLEL, so 0 is the ordinary result.
int vl_eng_p11_session::get_function_status() {
    return checked(functions_->C_GetFunctionStatus(handle_), VL_ENG_F_VL_ENG_P11_SESS_GET_FUNCTION_STATUS);
}

int vl_eng_p11_session::cancel_function() {
    return checked(functions_->C_CancelFunction(handle_), VL_ENG_F_VL_ENG_P11_SESS_CANCEL_FUNCTION);
}
