// Finding a GOST key pair on a token by `pkcs11:` URI: the token attributes
// choose the token, "object=" and "id=" the key objects, "pin-value=" or
// "pin-source=file:" (or else a prompt) give the PIN for a private key.
#pragma once

#include <openssl/evp.h>
#include <openssl/ui.h>

// The key as an EVP_PKEY whose private operations run on the token (none for
// a public key), or nullptr after error entries.
EVP_PKEY *vl_eng_standalone_load_key(const char *uri, UI_METHOD *ui_method, void *callback_data, bool private_key);
