// The tokens present in the loaded PKCS#11 library's slots, and the
// filtering of that list by the token attributes of a `pkcs11:` URI.
#pragma once

#include <cstddef>

#include "engine/standalone/basic_string.h"
#include "platform/vlpkcs11ext/vlpkcs11ext.h"

struct vl_eng_p11_token {
    CK_SLOT_ID slot;
    CK_TOKEN_INFO info;
};

class vl_eng_p11_token_list {
public:
    vl_eng_p11_token_list() = default;
    ~vl_eng_p11_token_list();
    vl_eng_p11_token_list(const vl_eng_p11_token_list &) = delete;
    vl_eng_p11_token_list &operator=(const vl_eng_p11_token_list &) = delete;

    // Lists the slots with a token and reads each token's information;
    // 1, or 0 after an error entry (the list is then empty).
    int fetch(CK_FUNCTION_LIST_PTR functions);

    std::size_t size() const { return count_; }
    const vl_eng_p11_token &operator[](std::size_t i) const { return tokens_[i]; }

    // Keeps only the tokens whose field for the URI attribute (manufacturer,
    // serial, model or token) equals `value` once its padding blanks are
    // removed. Other attributes leave the list as it is.
    void keep_matching(int attr, vl_eng_string_view value);

private:
    void clear();

    vl_eng_p11_token *tokens_ = nullptr;
    std::size_t count_ = 0;
};

// The field of `info` an URI token attribute compares with, trailing blanks
// removed; an empty view for any other attribute.
vl_eng_string_view vl_eng_p11_token_field(const CK_TOKEN_INFO &info, int attr);
