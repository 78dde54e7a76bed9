#pragma once
// LoginResult lives with the token classes, whose PIN check gives it.
#include "token/classes/login_result.h"
