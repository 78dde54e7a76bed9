/*
 * Takes a snapshot of the tokens in the library's slots and narrows it in place. fetch asks for
 * the slot count, then the slot numbers, then each token's information. Each keep_matching call
 * filters what earlier ones left, so several attributes must all match, and a dropped token comes
 * back only with a new fetch.
 */
#include "engine/standalone/tokens.h"

#include <openssl/crypto.h>

#include "engine/err.h"
#include "engine/standalone/p11_uri.h"

namespace {

// PKCS#11 pads these fixed-size fields with blanks and adds no zero byte, so the length starts
// from the array's size. The view points into the token information and must not outlive it.
vl_eng_string_view trimmed(const CK_UTF8CHAR *field, std::size_t size) {
    while (size > 0 && field[size - 1] == ' ') --size;
    return {reinterpret_cast<const char *>(field), size};
}

int failed(CK_RV rv) {
    VL_ENG_ERR(VL_ENG_F_GET_DEVICES, vl_eng_reason_from_p11(rv));
    return 0;
}

}  // namespace

vl_eng_string_view vl_eng_p11_token_field(const CK_TOKEN_INFO &info, int attr) {
    switch (attr) {
    case VL_ENG_P11_URI_MANUFACTURER: return trimmed(info.manufacturerID, sizeof info.manufacturerID);
    case VL_ENG_P11_URI_SERIAL: return trimmed(info.serialNumber, sizeof info.serialNumber);
    case VL_ENG_P11_URI_MODEL: return trimmed(info.model, sizeof info.model);
    case VL_ENG_P11_URI_TOKEN: return trimmed(info.label, sizeof info.label);
    default: return {};
    }
}

vl_eng_p11_token_list::~vl_eng_p11_token_list() { clear(); }

void vl_eng_p11_token_list::clear() {
    OPENSSL_free(tokens_);
    tokens_ = nullptr;
    count_ = 0;
}

int vl_eng_p11_token_list::fetch(CK_FUNCTION_LIST_PTR functions) {
    clear();
    CK_ULONG n = 0;
    CK_RV rv = functions->C_GetSlotList(CK_TRUE, nullptr, &n);
    if (rv != CKR_OK) return failed(rv);
    CK_SLOT_ID *slots = nullptr;
    // Tokens may arrive between the two calls: grow and ask again.
    for (;;) {
        if (n == 0) break;
        auto *grown = static_cast<CK_SLOT_ID *>(OPENSSL_realloc(slots, n * sizeof(CK_SLOT_ID)));
        if (grown == nullptr) {
            OPENSSL_free(slots);
            VL_ENG_ERR(VL_ENG_F_GET_DEVICES, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        slots = grown;
        rv = functions->C_GetSlotList(CK_TRUE, slots, &n);
        // On this result n holds the larger count for the next round; on success it holds the
        // number of slots written.
        if (rv != CKR_BUFFER_TOO_SMALL) break;
    }
    if (rv != CKR_OK) {
        OPENSSL_free(slots);
        return failed(rv);
    }
    // No tokens is a success with an empty list, which the caller judges.
    if (n != 0) {
        tokens_ = static_cast<vl_eng_p11_token *>(OPENSSL_zalloc(n * sizeof(vl_eng_p11_token)));
        if (tokens_ == nullptr) {
            OPENSSL_free(slots);
            VL_ENG_ERR(VL_ENG_F_GET_DEVICES, ERR_R_MALLOC_FAILURE);
            return 0;
        }
    }
    for (CK_ULONG i = 0; i < n; ++i) {
        tokens_[i].slot = slots[i];
        rv = functions->C_GetTokenInfo(slots[i], &tokens_[i].info);
        if (rv != CKR_OK) {
            OPENSSL_free(slots);
            clear();
            return failed(rv);
        }
        count_ = i + 1;
    }
    OPENSSL_free(slots);
    return 1;
}

void vl_eng_p11_token_list::keep_matching(int attr, vl_eng_string_view value) {
    if (attr < VL_ENG_P11_URI_MANUFACTURER || attr > VL_ENG_P11_URI_TOKEN) return;
    std::size_t kept = 0;
    // `kept` does not run ahead of `i`, so only entries already examined are overwritten. If
    // entries 0 and 2 of three match, entry 2 moves to place 1 and count_ becomes 2.
    for (std::size_t i = 0; i < count_; ++i)
        if (vl_eng_p11_token_field(tokens_[i].info, attr) == value) tokens_[kept++] = tokens_[i];
    count_ = kept;
}
