#pragma once
// The records the token classes hand to the vendor functions of the token
// library. Records hold pointers into the caller's strings, which must
// outlive the call they are given to.
#include "platform/vlpkcs11ext/vlpkcs11ext.h"

#include <string>

// The formatting record: the new administrator and user PINs (the factory
// ones), three attempts each, the PINs' own lengths as minimum lengths and
// the label (none when null).
CK_VL_TOKEN_INIT_PARAMS makeTokenInitParams(bool adminPinBlocked, const std::string &newAdminPin,
                                            const std::string &newUserPin, const std::string *label);

// A pointer to the text's bytes as the records want them.
CK_UTF8CHAR_PTR utf8Pointer(const std::string &text);
