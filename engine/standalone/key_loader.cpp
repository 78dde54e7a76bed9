/*
 * Turns a key URI into an EVP_PKEY: list the tokens, let the URI parser feed each attribute to
 * takeAttr, which narrows the list or fills a KeyQuery, then open a session on the single token
 * left and search it for the key objects. The order matters, since filtering needs the fetched
 * list and the PIN is used only once the whole URI has been read. A private load logs in before it
 * searches; a public load skips the login and the private object.
 */
#include "engine/standalone/key_loader.h"

#include <cstring>

#include "engine/err.h"
#include "engine/p11/sess.h"
#include "engine/p11/template.h"
#include "engine/standalone/p11_uri.h"
#include "engine/standalone/pin.h"
#include "engine/standalone/standalone.h"
#include "engine/standalone/tokens.h"
#include "engine/vl_engine_p11.h"

namespace {

// What a key URI asks for.
struct KeyQuery {
    vl_eng_p11_token_list tokens;
    vl_eng_p11_template objects;  // CKA_LABEL and CKA_ID of the key objects
    vl_eng_secure_string pin;
    // Kept apart from the content of `pin`, so that an empty pin-value can be told from an absent
    // one.
    bool has_pin = false;
    vl_eng_string pin_file;
    bool has_pin_file = false;
};

int parsePinSource(KeyQuery &q, vl_eng_string_view source) {
    const vl_eng_string_view scheme("file:", 5);
    // For "file:/etc/pin" the path is "/etc/pin"; for a bare "file:" it is empty and refused
    // below.
    const vl_eng_string_view path = source.sub(scheme.size);
    // A zero byte would end the path early and name another file.
    if (!source.starts_with(scheme) || path.empty() || std::memchr(path.data, 0, path.size) != nullptr) {
        VL_ENG_ERR(VL_ENG_F_PARSE_PIN_SOURCE, VL_ENG_R_WRONG_URI);
        return 0;
    }
    if (!q.pin_file.assign(path)) {
        VL_ENG_ERR(VL_ENG_F_PARSE_PIN_SOURCE, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    q.has_pin_file = true;
    return 1;
}

// The parser's handler, where 0 ends the parse. Key attributes are only collected for the later
// search, while token attributes act at once by dropping tokens from the list.
int takeAttr(void *context, int attr, const vl_eng_secure_string &value) {
    KeyQuery &q = *static_cast<KeyQuery *>(context);
    switch (attr) {
    case VL_ENG_P11_URI_ID: return q.objects.add_bytes(CKA_ID, value.data(), value.size());
    case VL_ENG_P11_URI_OBJECT: return q.objects.add_bytes(CKA_LABEL, value.data(), value.size());
    case VL_ENG_P11_URI_PIN_VALUE:
        if (!q.pin.assign(value.view())) {
            VL_ENG_ERR(VL_ENG_F_LOAD_KEY, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        q.has_pin = true;
        return 1;
    case VL_ENG_P11_URI_PIN_SOURCE: return parsePinSource(q, value.view());
    // A filter that leaves no token is not an error here: chooseToken reports it after the parse.
    default: q.tokens.keep_matching(attr, value.view()); return 1;
    }
}

int chooseToken(const vl_eng_p11_token_list &tokens) {
    if (tokens.size() == 1) return 1;
    VL_ENG_ERR(VL_ENG_F_CHOOSE_DEVICE,
               tokens.size() == 0 ? VL_ENG_R_COULD_NOT_FIND_TOKEN : VL_ENG_R_AMBIGUOUS_P11_URI);
    return 0;
}

// Logs the user in unless the session already is; the PIN comes from the
// URI, its PIN file or the prompt, and without a PIN no login is tried.
int login(vl_eng_p11_session *session, KeyQuery &q, UI_METHOD *ui, void *callback_data) {
    CK_SESSION_INFO info{};
    if (!session->get_session_info(&info)) return 0;
    // PKCS#11 shares the login state among an application's sessions on one token, so an earlier
    // load may have logged in already; then no PIN is read or asked for.
    if (info.state == CKS_RW_USER_FUNCTIONS) return 1;
    if (q.has_pin && q.has_pin_file) {
        VL_ENG_ERR(VL_ENG_F_LOAD_PIN, VL_ENG_R_AMBIGUOUS_P11_URI);
        return 0;
    }
    // An empty pin-value (say, from an unset shell variable) would only
    // spend one of the token's PIN attempts.
    if (q.has_pin && q.pin.empty()) {
        VL_ENG_ERR(VL_ENG_F_LOAD_PIN, VL_ENG_R_WRONG_URI);
        return 0;
    }
    if (q.has_pin_file && !vl_eng_read_pin_from_file(q.pin_file, q.pin)) return 0;
    if (!q.has_pin && !q.has_pin_file && !vl_eng_ask_pin(ui, callback_data, q.pin)) return 0;
    return session->login(CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(q.pin.buffer()),
                          static_cast<CK_ULONG>(q.pin.size()));
}

// The one object of the class that the template matches, or 0 after an
// error entry (`missing` when there is none).
CK_OBJECT_HANDLE findObject(vl_eng_p11_session *session, const vl_eng_p11_template &objects, CK_OBJECT_CLASS cls,
                            int missing) {
    // The class goes into a copy, because the same query serves the public search and then the
    // private one.
    vl_eng_p11_template search;
    if (!search.copy_from(objects) || !search.add_ulong(CKA_CLASS, cls)) return 0;
    // Two places are enough to tell a single match from several.
    CK_OBJECT_HANDLE found[2] = {0, 0};
    CK_ULONG n = 0;
    // A session has one active search at a time, so init, find and final run under one lock.
    vl_eng_p11_session_lock lock(session);
    if (!lock.locked()) return 0;
    bool ok = session->find_objects_init(search.attributes(), search.count());
    if (ok) {
        ok = session->find_objects(found, 2, &n);
        // Runs even after a failed find, since a search left open would block the next one; it
        // stands before `&& ok` so that it is not skipped.
        ok = session->find_objects_final() && ok;
    }
    if (!lock.unlock() || !ok) return 0;
    if (n == 0) {
        VL_ENG_ERR(VL_ENG_F_FIND_KEYPAIR, missing);
        return 0;
    }
    if (n > 1) {
        VL_ENG_ERR(VL_ENG_F_FIND_OBJECT, VL_ENG_R_AMBIGUOUS_P11_URI);
        return 0;
    }
    return found[0];
}

EVP_PKEY *loadFromSession(vl_eng_p11_session *session, KeyQuery &q, UI_METHOD *ui, void *callback_data,
                          bool private_key) {
    if (private_key && !login(session, q, ui, callback_data)) return nullptr;
    CK_OBJECT_HANDLE pub = findObject(session, q.objects, CKO_PUBLIC_KEY, VL_ENG_R_COULD_NOT_FIND_PUBLIC_KEY);
    if (pub == 0) return nullptr;
    CK_OBJECT_HANDLE priv = 0;
    if (private_key) {
        priv = findObject(session, q.objects, CKO_PRIVATE_KEY, VL_ENG_R_COULD_NOT_FIND_PRIVATE_KEY);
        if (priv == 0) return nullptr;
    }
    return vl_eng_p11_key_pair_wrap(session, priv, pub);
}

}  // namespace

EVP_PKEY *vl_eng_standalone_load_key(const char *uri, UI_METHOD *ui_method, void *callback_data, bool private_key) {
    CK_FUNCTION_LIST_PTR functions = vl_eng_standalone_functions(VL_ENG_F_LOAD_KEY);
    if (functions == nullptr) return nullptr;
    if (uri == nullptr) {
        VL_ENG_ERR(VL_ENG_F_LOAD_KEY, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    KeyQuery q;
    if (!q.tokens.fetch(functions)) return nullptr;
    if (vl_eng_parse_p11_uri(uri, std::strlen(uri), takeAttr, &q) < 1 || !chooseToken(q.tokens)) return nullptr;
    // Read-write, because login tests for the read-write user state.
    vl_eng_p11_session *session =
        vl_eng_standalone_open_session(q.tokens[0].slot, CKF_RW_SESSION | CKF_SERIAL_SESSION);
    if (session == nullptr) return nullptr;
    EVP_PKEY *key = loadFromSession(session, q, ui_method, callback_data, private_key);
    session->release();  // the key pair holds its own references
    return key;
}
