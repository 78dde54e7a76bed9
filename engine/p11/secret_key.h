// A secret key on a token, such as the key a derivation left there.
#pragma once

#include <memory>

#include "engine/p11/object.h"

class vl_eng_p11_secret_key : public vl_eng_p11_object {
public:
    static std::unique_ptr<vl_eng_p11_secret_key> create(vl_eng_p11_session *session, CK_OBJECT_HANDLE handle);
    // CKA_VALUE read under the session lock; empty on failure.
    vl_eng_p11_bytes value();

private:
    using vl_eng_p11_object::vl_eng_p11_object;
};
