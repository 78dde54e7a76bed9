// A growing byte string for PINs and anything that may hold one: its storage
// is overwritten whenever it is freed or regrown.
#pragma once

#include "engine/standalone/basic_string.h"

using vl_eng_secure_string = vl_eng_basic_string<true>;
