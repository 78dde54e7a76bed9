// Load, init, finish and unload of the statically bound engine, its NID
// lists and method callbacks. Every test leaves the engine unloaded.
#include <cstring>

#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/evp.h>

#include "engine/engine.h"
#include "engine/err.h"
#include "engine/tests/engine_support.h"
#include "engine/vl_engine.h"

namespace {

using vlengtest::hasLastError;

// The bound engine is state of the whole process, and these tests load and unload it themselves.
// SetUp therefore insists that none is bound. TearDown clears only the error queue, so a test that
// stops at a failed assertion while the engine is loaded makes the next one fail in SetUp, with
// the message given there.
class EngineLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        ERR_clear_error();
        ASSERT_EQ(vl_eng_get0_engine(), nullptr) << "an earlier test left the engine loaded";
    }
    void TearDown() override { ERR_clear_error(); }
};

TEST_F(EngineLifecycle, LoadGivesOneEngineAndUnloadRemovesIt) {
    EXPECT_EQ(vl_eng_get0_engine(), nullptr);
    ASSERT_EQ(vl_eng_load_engine(), 1);
    // A get0 call hands out a borrowed pointer: there is nothing to release, and it must not be
    // used after the unload.
    ENGINE *e = vl_eng_get0_engine();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(vl_eng_get0_engine(), e);
    EXPECT_STREQ(ENGINE_get_id(e), "vlengine");
    EXPECT_STREQ(ENGINE_get_name(e), "Didavid izavir");

    // It is in OpenSSL's list under its id.
    ENGINE *found = ENGINE_by_id("vlengine");
    // The same pointer is expected, so the engine in the list is the bound one and not a copy.
    EXPECT_EQ(found, e);
    // ENGINE_by_id returns a reference that the caller owns. Kept any longer, it would count as a
    // holder when the engine is unloaded.
    ENGINE_free(found);

    EXPECT_EQ(vl_eng_unload_engine(), 1);
    EXPECT_EQ(vl_eng_get0_engine(), nullptr);
}

TEST_F(EngineLifecycle, SecondLoadFailsAndLeavesTheFirstBound) {
    ASSERT_EQ(vl_eng_load_engine(), 1);
    ENGINE *e = vl_eng_get0_engine();
    EXPECT_EQ(vl_eng_load_engine(), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_ENGINE_HAS_BEEN_ALREADY_CREATED, "engine_create"));
    // The refused load must not replace or drop the existing binding.
    EXPECT_EQ(vl_eng_get0_engine(), e);

    // The first engine still works.
    ASSERT_EQ(ENGINE_init(e), 1);
    const EVP_MD *md = ENGINE_get_digest(e, NID_id_GostR3411_2012_256);
    ASSERT_NE(md, nullptr);
    unsigned char out[32];
    unsigned int len = 0;
    // Computing a real digest shows that the failed load has not torn down anything the first
    // engine uses.
    EXPECT_EQ(EVP_Digest("abc", 3, out, &len, md, e), 1);
    EXPECT_EQ(len, 32u);
    // The reference from ENGINE_init has to go first; unloading while it is held fails, as a later
    // test shows.
    EXPECT_EQ(ENGINE_finish(e), 1);
    EXPECT_EQ(vl_eng_unload_engine(), 1);
}

TEST_F(EngineLifecycle, UnloadTwiceReportsNoEngine) {
    ASSERT_EQ(vl_eng_load_engine(), 1);
    EXPECT_EQ(vl_eng_unload_engine(), 1);
    // The first unload has cleared the binding, so the second finds no engine and reports that
    // instead of touching the freed one.
    EXPECT_EQ(vl_eng_unload_engine(), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_ENGINE_HAS_NOT_BEEN_INITIALIZED,
                             "vl_eng_unload_engine"));
}

TEST_F(EngineLifecycle, UnloadWithAHolderLeftReportsReferencesRemained) {
    ASSERT_EQ(vl_eng_load_engine(), 1);
    ENGINE *e = vl_eng_get0_engine();
    // This stands for a user of the engine that is still at work when the unload comes.
    ASSERT_EQ(ENGINE_init(e), 1);

    // The 0 does not mean that nothing happened. The load's own hold is given up, which is why the
    // ENGINE_finish further down destroys the engine without a second unload.
    EXPECT_EQ(vl_eng_unload_engine(), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_REFERENCES_REMAINED, "vl_eng_unload_engine"));
    EXPECT_EQ(vl_eng_get0_engine(), e);

    // Still usable by the holder, and still bound: a new load is refused.
    const EVP_MD *md = ENGINE_get_digest(e, NID_id_GostR3411_2012_512);
    ASSERT_NE(md, nullptr);
    unsigned char out[64];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest("abc", 3, out, &len, md, e), 1);
    // The binding lasts as long as the engine does, so there cannot be two at a time even though
    // an unload has been asked for.
    EXPECT_EQ(vl_eng_load_engine(), 0);

    // The holder's release destroys the engine; then a new one can be loaded.
    EXPECT_EQ(ENGINE_finish(e), 1);
    EXPECT_EQ(vl_eng_get0_engine(), nullptr);
    ASSERT_EQ(vl_eng_load_engine(), 1);
    EXPECT_EQ(vl_eng_unload_engine(), 1);
}

TEST_F(EngineLifecycle, PublicKeyMethodsExistOnlyBetweenInitAndFinish) {
    ASSERT_EQ(vl_eng_load_engine(), 1);
    ENGINE *e = vl_eng_get0_engine();
    ENGINE_PKEY_METHS_PTR pkeyMeths = ENGINE_get_pkey_meths(e);
    ENGINE_PKEY_ASN1_METHS_PTR asn1Meths = ENGINE_get_pkey_asn1_meths(e);
    ASSERT_NE(pkeyMeths, nullptr);
    ASSERT_NE(asn1Meths, nullptr);

    // The lists are compared by position as well, so a change of order in the engine fails here
    // too.
    const int expected[] = {811, 815, 979, 980, 976, 1017, 1192};
    const int *nids = nullptr;
    // With a null method pointer the callback works as a list query: it returns the number of
    // entries and points nids at them.
    ASSERT_EQ(pkeyMeths(e, nullptr, &nids, 0), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(nids[i], expected[i]) << i;
    ASSERT_EQ(asn1Meths(e, nullptr, &nids, 0), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(nids[i], expected[i]) << i;

    // A value that is not null, so the null expected after the call proves that the callback wrote
    // it. It is never dereferenced.
    EVP_PKEY_METHOD *pmeth = reinterpret_cast<EVP_PKEY_METHOD *>(1);
    EVP_PKEY_ASN1_METHOD *ameth = reinterpret_cast<EVP_PKEY_ASN1_METHOD *>(1);
    // Before init a supported algorithm gives 1 with a null method. Callers must therefore check
    // the pointer and not only the result.
    EXPECT_EQ(pkeyMeths(e, &pmeth, nullptr, 979), 1);
    EXPECT_EQ(pmeth, nullptr);  // not yet initialised
    EXPECT_EQ(asn1Meths(e, &ameth, nullptr, 979), 1);
    EXPECT_EQ(ameth, nullptr);

    ASSERT_EQ(ENGINE_init(e), 1);
    for (int nid : expected) {
        EXPECT_EQ(pkeyMeths(e, &pmeth, nullptr, nid), 1);
        EXPECT_NE(pmeth, nullptr) << nid;
        EXPECT_EQ(asn1Meths(e, &ameth, nullptr, nid), 1);
        ASSERT_NE(ameth, nullptr) << nid;
        int id = 0;
        const char *pem = nullptr;
        EXPECT_EQ(EVP_PKEY_asn1_get0_info(&id, nullptr, nullptr, nullptr, &pem, ameth), 1);
        EXPECT_EQ(id, nid);
    }
    // An algorithm the engine does not have gives 0, unlike a supported one that is not
    // initialised. The pointer must be reset in both cases, since it still holds a method from the
    // loop.
    EXPECT_EQ(pkeyMeths(e, &pmeth, nullptr, NID_id_GostR3410_94), 0);
    EXPECT_EQ(pmeth, nullptr);
    EXPECT_EQ(asn1Meths(e, &ameth, nullptr, NID_id_GostR3410_94), 0);
    EXPECT_EQ(ameth, nullptr);

    EXPECT_EQ(ENGINE_finish(e), 1);
    // Finishing takes the methods back to their state before init: the algorithm is still known,
    // but its method is gone.
    EXPECT_EQ(pkeyMeths(e, &pmeth, nullptr, 980), 1);
    EXPECT_EQ(pmeth, nullptr);
    EXPECT_EQ(vl_eng_unload_engine(), 1);
}

TEST_F(EngineLifecycle, AsnMethodNamesAndTexts) {
    ASSERT_EQ(vl_eng_load_engine(), 1);
    ENGINE *e = vl_eng_get0_engine();
    // The methods exist only after init, so without this call the lookups below would find
    // nothing.
    ASSERT_EQ(ENGINE_init(e), 1);
    struct Case {
        int nid;
        const char *pem;
        const char *info;
    };
    const Case cases[] = {
        {811, "GOST2001", "GOST R 34.10-2001"},
        {979, "GOST2012_256", "GOST R 34.10-2012 with 256 bit key"},
        {980, "GOST2012_512", "GOST R 34.10-2012 with 512 bit key"},
        {815, "GOST-MAC", "GOST 28147-89 MAC"},
        {976, "GOST-MAC-12", "GOST 28147-89 MAC with 2012 params"},
        {1192, "MAGMA-MAC", "GOST 34.13-2018 MAC with GOST 34.12-2018 Magma cipher"},
        {1017, "GRASSHOPPER-MAC", "GOST 34.13-2018 MAC with GOST 34.12-2018 Kuznechik cipher"},
    };
    for (const Case &c : cases) {
        const EVP_PKEY_ASN1_METHOD *ameth = ENGINE_get_pkey_asn1_meth(e, c.nid);
        ASSERT_NE(ameth, nullptr) << c.nid;
        const char *pem = nullptr, *info = nullptr;
        // The description comes before the PEM name in the argument list, the other way round from
        // the Case fields.
        EVP_PKEY_asn1_get0_info(nullptr, nullptr, nullptr, &info, &pem, ameth);
        EXPECT_STREQ(pem, c.pem);
        EXPECT_STREQ(info, c.info);
    }
    EXPECT_EQ(ENGINE_finish(e), 1);
    EXPECT_EQ(vl_eng_unload_engine(), 1);
}

TEST_F(EngineLifecycle, DigestListAndUnknownDigest) {
    ASSERT_EQ(vl_eng_load_engine(), 1);
    ENGINE *e = vl_eng_get0_engine();
    ENGINE_DIGESTS_PTR digests = ENGINE_get_digests(e);
    ASSERT_NE(digests, nullptr);
    // The last four entries, 815, 976, 1017 and 1192, are the MACs. They are in the public-key
    // lists too, because a MAC is computed by a digest that takes its key from a key method.
    const int expected[] = {809, 982, 983, 815, 976, 1017, 1192};
    const int *nids = nullptr;
    // Unlike the key methods, the digest list is complete without ENGINE_init.
    ASSERT_EQ(digests(e, nullptr, &nids, 0), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(nids[i], expected[i]) << i;
    const EVP_MD *md = nullptr;
    // Asking for a foreign digest must set md to null and leave an error in the queue.
    EXPECT_EQ(digests(e, &md, nullptr, NID_sha256), 0);
    EXPECT_EQ(md, nullptr);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), ERR_R_PASSED_INVALID_ARGUMENT, "engine_digests"));
    // The digests are reachable by name while the engine is bound, and not after.
    EXPECT_NE(EVP_get_digestbyname("md_gost12_256"), nullptr);
    EXPECT_EQ(vl_eng_unload_engine(), 1);
    EXPECT_EQ(EVP_get_digestbyname("md_gost12_256"), nullptr);
}

TEST_F(EngineLifecycle, CryptContextIsMadeOnceAfterInitAndGoesAtFinish) {
    ASSERT_EQ(vl_eng_load_engine(), 1);
    ENGINE *e = vl_eng_get0_engine();
    // A loaded engine is not enough: without init the call gives null and queues an error.
    EXPECT_EQ(vl_eng_get0_crypt(), nullptr);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_ENGINE_HAS_NOT_BEEN_INITIALIZED, "vl_eng_get0_crypt"));
    ASSERT_EQ(ENGINE_init(e), 1);
    vl_crypt_ctx *ctx = vl_eng_get0_crypt();
    ASSERT_NE(ctx, nullptr);
    // Later calls must return the context the first one made, so pointers already handed out stay
    // good until the finish.
    EXPECT_EQ(vl_eng_get0_crypt(), ctx);
    EXPECT_EQ(ENGINE_finish(e), 1);
    // The context goes with the last ENGINE_finish, so ctx is dangling from here on.
    EXPECT_EQ(vl_eng_get0_crypt(), nullptr);
    EXPECT_EQ(vl_eng_unload_engine(), 1);
}

TEST_F(EngineLifecycle, RepeatedCyclesAsTheApplicationDoesThem) {
    // Three rounds, so that anything a cycle leaves registered or referenced makes the next load
    // or unload fail.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(vl_eng_load_engine(), 1);
        ENGINE *e = vl_eng_get0_engine();
        ASSERT_EQ(ENGINE_init(e), 1);
        // All of the engine's methods become the defaults except the random one, so OpenSSL goes
        // on using its own generator.
        ASSERT_EQ(ENGINE_set_default(e, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND), 1);
        vlengtest::Pkey key = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
        ASSERT_TRUE(key);
        EXPECT_EQ(vlengtest::digest("md_gost12_256", {}).size(), 32u);
        // A key holds a reference to the engine whose methods it uses. It must be freed before the
        // engine goes, or the unload would report references remained.
        key.reset();
        // Being a default also holds references to the engine, one set for each method table, so
        // every table listed here has to be cleared before the finish.
        ENGINE_unregister_ciphers(e);
        ENGINE_unregister_digests(e);
        ENGINE_unregister_pkey_meths(e);
        ENGINE_unregister_pkey_asn1_meths(e);
        EXPECT_EQ(ENGINE_finish(e), 1);
        EXPECT_EQ(vl_eng_unload_engine(), 1) << round;
    }
}

}  // namespace
