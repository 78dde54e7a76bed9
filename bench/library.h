// Our library as every benchmark uses it: one context for the whole run.
#pragma once

#include "vlcrypt/vl_crypt.h"

namespace vlbench {

// Created on first use over a fast deterministic random source (masks and
// signing nonces), so that no system call is timed.
vl_crypt_ctx *library();

}  // namespace vlbench
