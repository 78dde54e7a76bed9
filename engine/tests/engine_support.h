// Shared helpers of the engine's tests: an environment that binds the engine
// as OpenSSL's default, error-queue readers, and OpenSSL object holders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "engine/util/ossl_ptr.h"
#include "testing/hex.h"

namespace vlengtest {

using Bytes = vltest::Bytes;

// Binds the engine statically, inits it and makes it the default for every
// method kind except random numbers; undoes all of it at the end.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

// Put `VL_ENGINE_TEST_ENVIRONMENT();` in a test file that needs the engine bound.
#define VL_ENGINE_TEST_ENVIRONMENT()                                                    \
    [[maybe_unused]] static ::testing::Environment *const vlEngineTestEnvironment = \
        ::testing::AddGlobalTestEnvironment(new ::vlengtest::EngineEnvironment)

// A test that starts with an empty error queue.
class EmptyErrorQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ERR_clear_error(); }
};

struct ErrorEntry {
    int lib = 0;
    int reason = 0;
    std::string func;
    bool present = false;
};

// The newest entry of the thread's queue (not removed).
ErrorEntry lastError();
// True when the newest entry has this library, reason and function text.
::testing::AssertionResult hasLastError(int lib, int reason, const char *func);
// True when any queued entry has them; empties the queue.
::testing::AssertionResult hadError(int lib, int reason, const char *func);

using vl_eng::Deleter;
using Pkey = vl_eng::EvpPkeyPtr;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using EcKey = std::unique_ptr<EC_KEY, Deleter<EC_KEY, EC_KEY_free>>;
using Bn = vl_eng::BnPtr;

// The DER of an object identifier given by NID.
Bytes oidDer(int nid);

// A new software key of the algorithm ("gost2001", "gost2012_256",
// "gost2012_512" or a NID) on the "paramset" value; nullptr on failure.
Pkey generateKey(int alg_nid, const char *paramset);

// A MAC key of the MAC algorithm from a 32-byte key; nullptr on failure.
Pkey macKey(int mac_nid, const Bytes &key, int mac_param_nid = 0);

// DER of the key's SubjectPublicKeyInfo / PKCS#8 and back.
Bytes publicDer(const EVP_PKEY *pkey);
Bytes privateDer(const EVP_PKEY *pkey);
Pkey fromPublicDer(const Bytes &der);
Pkey fromPrivateDer(const Bytes &der);

// One-shot digest by name, and a one-shot MAC with a MAC key.
Bytes digest(const char *name, const Bytes &data);
Bytes mac(EVP_PKEY *key, const Bytes &data);

// The key agreed by `own` with `peer` under the UKM (none when empty); empty on failure.
Bytes derive(EVP_PKEY *own, EVP_PKEY *peer, const Bytes &ukm);

// A key transport of `cek` to `recipient`, from `sender` when given (else an
// ephemeral key) under `ukm` when given; `measured` gets the length asked
// for first. Empty on failure.
Bytes encrypt(EVP_PKEY *recipient, const Bytes &cek, EVP_PKEY *sender = nullptr, const Bytes &ukm = {},
              size_t *measured = nullptr);

}  // namespace vlengtest
