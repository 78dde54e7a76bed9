// The parser of `pkcs11:` URIs (RFC 7512 subset): path attributes
// manufacturer, serial, model, token, id and object separated by ';', then
// after '?' the query attributes pin-value and pin-source separated by '&'.
// Values are percent-decoded into secure strings (a value may be a PIN).
//
// The parser works on raw bytes of any content and never reads outside
// them, so it can be driven directly by a fuzzer:
//     vl_eng_parse_p11_uri(data, size, handler, context)
// with a handler that returns 1.
#pragma once

#include <cstddef>

#include "engine/standalone/secure_string.h"

enum vl_eng_p11_uri_attr {
    VL_ENG_P11_URI_MANUFACTURER = 1,
    VL_ENG_P11_URI_SERIAL = 2,
    VL_ENG_P11_URI_MODEL = 3,
    VL_ENG_P11_URI_TOKEN = 4,
    VL_ENG_P11_URI_ID = 5,
    VL_ENG_P11_URI_OBJECT = 6,
    VL_ENG_P11_URI_PIN_VALUE = 7,
    VL_ENG_P11_URI_PIN_SOURCE = 8,
};

// Called once per attribute in URI order with its decoded value; a result
// below 1 ends the parse with that result.
using vl_eng_p11_uri_handler = int (*)(void *context, int attr, const vl_eng_secure_string &value);

// 1 when the whole URI was read and every handler call returned 1; 0 with
// "wrong uri" for text that is not such a URI; else the handler's result.
int vl_eng_parse_p11_uri(const char *uri, std::size_t len, vl_eng_p11_uri_handler handler, void *context);

// Percent-decoding of one value: each '%' takes the two hexadecimal digits
// after it, inside the value. 1, or 0 with "wrong uri" (out is then empty).
int vl_eng_p11_uri_decode(vl_eng_string_view value, vl_eng_secure_string &out);
