// A growing byte string of standalone mode for values that are not secret.
#pragma once

#include "engine/standalone/basic_string.h"

using vl_eng_string = vl_eng_basic_string<false>;
