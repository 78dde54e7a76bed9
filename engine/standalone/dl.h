// Loading the PKCS#11 library of standalone mode: load by path, look up a
// symbol, unload. Failures push one error entry.
#pragma once

// The library's handle, or nullptr with "could not load library".
void *vl_eng_dl_open(const char *path);
// The symbol's address, or nullptr with "could not find symbol in library".
void *vl_eng_dl_sym(void *handle, const char *name);
// 1, or 0 with "could not unload library".
int vl_eng_dl_close(void *handle);
