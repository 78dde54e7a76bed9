// A software GOST library context whose random numbers are a fixed
// sequence, so that every run of an input does the same work.
#pragma once

#include "vlcrypt/vl_crypt.h"

namespace fuzzsupport {

// Made on first use and kept for the process.
vl_crypt_ctx *vlcryptContext();

}  // namespace fuzzsupport
