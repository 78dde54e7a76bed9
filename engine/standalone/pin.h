// The PIN of a private-key load, from a file or a prompt; only ever in
// secure strings.
#pragma once

#include <openssl/ui.h>

#include "engine/standalone/secure_string.h"
#include "engine/standalone/string.h"

// The first 4096 bytes of the file, byte for byte (a trailing newline is
// part of the PIN); 0 after an error entry when the file cannot be read or
// is empty.
int vl_eng_read_pin_from_file(const vl_eng_string &path, vl_eng_secure_string &pin);

// Asks through OpenSSL's UI with the caller's method and callback data; 0
// after an error entry when the prompt fails or is cancelled (no PIN then).
int vl_eng_ask_pin(UI_METHOD *ui_method, void *callback_data, vl_eng_secure_string &pin);
