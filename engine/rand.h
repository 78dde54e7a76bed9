// The token random source: an OpenSSL RAND_METHOD whose bytes come from a
// token through a dealer. Its state lives from binding to destroy and is
// empty until a session is set.
#pragma once

#include <openssl/engine.h>
#include <openssl/rand.h>

class vl_eng_p11_session;

// Binding and destroy steps: the source's mutex and an empty dealer.
int vl_eng_rand_create();
int vl_eng_rand_destroy();

// Bytes from the token; 0 with "session not set" before a session was given.
int vl_eng_rand_bytes(unsigned char *buf, int num);
// Takes over the caller's reference on success; on failure the caller keeps it.
int vl_eng_rand_set_session(vl_eng_p11_session *session);
// Lets the session go (the source is empty again); 1 or 0.
int vl_eng_rand_clear_session();

// The method (bytes only), and putting it on or taking it off the engine.
const RAND_METHOD *vl_eng_rand_method();
int vl_eng_rand_install(ENGINE *e);
int vl_eng_rand_remove(ENGINE *e);
