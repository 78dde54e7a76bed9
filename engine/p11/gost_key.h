// GOST R 34.10 key objects on a token: the algorithm and curve parameter
// set are read at creation, a public key also keeps its CKA_VALUE.
#pragma once

#include <memory>

#include "engine/p11/object.h"

class vl_eng_p11_gost_key : public vl_eng_p11_object {
public:
    int algorithm() const { return alg_nid_; }        // 811, 979 or 980
    int paramset() const { return paramset_nid_; }    // curve parameter-set NID

protected:
    using vl_eng_p11_object::vl_eng_p11_object;
    // Under the session lock: the key type, the digest and curve parameters.
    int read_key_attributes();

private:
    int alg_nid_ = 0;
    int paramset_nid_ = 0;
};

class vl_eng_p11_gost_private_key : public vl_eng_p11_gost_key {
public:
    // nullptr (with an error entry) when the token's key is not a GOST key we know.
    static std::unique_ptr<vl_eng_p11_gost_private_key> create(vl_eng_p11_session *session, CK_OBJECT_HANDLE handle);

private:
    using vl_eng_p11_gost_key::vl_eng_p11_gost_key;
};

class vl_eng_p11_gost_public_key : public vl_eng_p11_gost_key {
public:
    static std::unique_ptr<vl_eng_p11_gost_public_key> create(vl_eng_p11_session *session, CK_OBJECT_HANDLE handle);
    // x || y, little-endian, as the token stores it.
    const vl_eng_p11_bytes &value() const { return value_; }

private:
    using vl_eng_p11_gost_key::vl_eng_p11_gost_key;
    vl_eng_p11_bytes value_;
};

// The curve parameter-set NID of a CKA_GOSTR3410_PARAMS value (the DER of
// the object identifier, matched byte for byte), or 0.
int vl_eng_p11_paramset_nid(const unsigned char *der, std::size_t len);
