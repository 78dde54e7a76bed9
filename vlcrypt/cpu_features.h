// Processor features the library picks fast paths by (internal).
#pragma once

struct vl_crypt_ctx;

// True when the processor offers PCLMULQDQ.
bool vl_crypt_cpu_has_clmul();

// Test switch: forces the portable MGM field multiplication on a context, or
// gives the carry-less path back when the processor has it. Cipher contexts
// take the choice at initialisation.
void vl_crypt_use_clmul(vl_crypt_ctx *ctx, bool enable);
