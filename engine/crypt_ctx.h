// The engine's own software-crypto context: one per process, made on first use
// after init and destroyed by finish. vl_eng_get0_crypt (engine.h) hands it out.
#pragma once

int vl_eng_crypt_ctx_init();     // at init: the mutex that guards creation
void vl_eng_crypt_ctx_finish();  // at finish: the context and the mutex
