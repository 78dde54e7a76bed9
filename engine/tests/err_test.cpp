// The engine's two error libraries: texts, pushed entries and the maps from
// software-library and PKCS#11 results to reasons.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "engine/err.h"

namespace {

// Fixture for both error libraries. Their string tables are state of the whole process, so they
// stay loaded from one test to the next; TearDown empties only the error queue. Loading again is
// allowed and returns 1, which is why SetUp can ask for it before each test.
class ErrorLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(vl_eng_load_gost_err_strings(), 1);
        ASSERT_EQ(vl_eng_load_engine_err_strings(), 1);
        // Cleared after loading, so a test that peeks at the queue sees its own entries only.
        ERR_clear_error();
    }
    void TearDown() override { ERR_clear_error(); }

    static std::string engineReason(int reason) { return text(vl_eng_engine_err_lib(), reason); }
    static std::string gostReason(int reason) { return text(vl_eng_gost_err_lib(), reason); }
    static std::string text(int lib, int reason) {
        const char *s = ERR_reason_error_string(ERR_PACK(lib, 0, reason));
        return s != nullptr ? s : "<none>";
    }
};

TEST_F(ErrorLibraries, LibrariesAreDistinctAndStable) {
    EXPECT_NE(vl_eng_engine_err_lib(), vl_eng_gost_err_lib());
    // Asking twice must give the same number: a library number drawn anew on each call would
    // detach pushed entries from the loaded texts.
    EXPECT_EQ(vl_eng_engine_err_lib(), vl_eng_engine_err_lib());
    EXPECT_GT(vl_eng_engine_err_lib(), ERR_LIB_USER);
}

TEST_F(ErrorLibraries, ReasonTexts) {
    // The flag picks the library, because both number their reasons from 100: that code means
    // "ambiguous p11 uri" in one and "bad key parameters format" in the other.
    struct Case {
        bool gost;
        int reason;
        const char *text;
    };
    const Case cases[] = {
        {false, 100, "ambiguous p11 uri"},
        {false, VL_ENG_R_ENGINE_HAS_BEEN_ALREADY_CREATED, "engine has been already created"},
        {false, 122, "engine has not been initialized"},
        {false, 137, "no public key"},
        {false, 138, "pkcs11 arguments bad"},
        {false, 183, "pkcs11 ok"},
        {false, 211, "pkcs11 unknown error"},
        {false, 225, "pkcs11 wrapping key type inconsistent"},
        {false, VL_ENG_R_REFERENCES_REMAINED, "references remained"},
        {false, 226, "references remained"},
        {false, 245, "wrong uri"},
        {true, 100, "bad key parameters format"},
        {true, 114, "invalid paramset"},
        {true, 127, "unsupported parameter set"},
        {true, 130, "invalid mac params"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.gost ? gostReason(c.reason) : engineReason(c.reason), c.text) << c.reason;
}

TEST_F(ErrorLibraries, EveryReasonHasItsText) {
    // The reasons are contiguous: 100 to 245 makes 146 in the engine library, 100 to 130 makes 31
    // in the GOST one. The first number after each range must have no text, so a reason added at
    // the end means moving these bounds as well.
    for (int r = 100; r <= 245; ++r) EXPECT_NE(engineReason(r), "<none>") << r;
    for (int r = 100; r <= 130; ++r) EXPECT_NE(gostReason(r), "<none>") << r;
    EXPECT_EQ(engineReason(246), "<none>");
    EXPECT_EQ(gostReason(131), "<none>");
}

TEST_F(ErrorLibraries, FunctionTexts) {
    struct Case {
        bool gost;
        int func;
        const char *text;  // nullptr: not in the table
    };
    // The engine codes 99 and 265 lie just outside the listed ends 100 and 264. The GOST table has
    // a hole inside: 107 and 111 have texts while 108 has none, so a lookup has to give null there
    // and not a neighbour's name.
    const Case cases[] = {
        {false, 100, "alloc_data"},
        {false, VL_ENG_F_ENGINE_CREATE, "engine_create"},
        {false, 176, "vl_eng_p11_sess_cancel_function"},
        {false, 230, "vl_eng_p11_sess_wrap_key"},
        {false, 255, "vl_eng_unload_engine"},
        {false, 264, "find_object"},
        {false, 99, nullptr},
        {false, 265, nullptr},
        {true, 100, "DECODE_GOST_ALGOR_PARAMS"},
        {true, 107, "GOST_DECODE_NID_PARAMS"},
        {true, 108, nullptr},
        {true, 111, "GOST_MAC_CTRL"},
        {true, 134, "PKEY_GOST89_MAC_CTRL_STR"},
    };
    for (const Case &c : cases) {
        const char *got = c.gost ? vl_eng_gost_func_text(c.func) : vl_eng_engine_func_text(c.func);
        if (c.text == nullptr)
            EXPECT_EQ(got, nullptr) << c.func;
        else
            EXPECT_STREQ(got, c.text) << c.func;
    }
}

TEST_F(ErrorLibraries, PushedEntryCarriesLibraryReasonFunctionAndPlace) {
    VL_ENG_ERR(VL_ENG_F_VL_ENG_UNLOAD_ENGINE, VL_ENG_R_REFERENCES_REMAINED);
    const char *file = nullptr, *func = nullptr;
    int line = 0;
    // Peeking returns the oldest entry and leaves it queued. That is why the second half of the
    // test has to read with ERR_peek_last_error_all: the first entry is still in front.
    unsigned long e = ERR_peek_error_all(&file, &line, &func, nullptr, nullptr);
    ASSERT_NE(e, 0u);
    EXPECT_EQ(ERR_GET_LIB(e), vl_eng_engine_err_lib());
    EXPECT_EQ(ERR_GET_REASON(e), VL_ENG_R_REFERENCES_REMAINED);
    // The name comes from the function code given to the macro. The C++ function that pushes the
    // entry here is the test body, whose own name must not show up.
    EXPECT_STREQ(func, "vl_eng_unload_engine");
    // Only a part is searched for, because the path in front of the file name depends on how the
    // build names its sources.
    EXPECT_NE(std::strstr(file, "err_test.cpp"), nullptr);
    EXPECT_GT(line, 0);

    VL_GOST_ERR(GOST_F_PRIV_DECODE_GOST, ERR_R_MALLOC_FAILURE);
    e = ERR_peek_last_error_all(nullptr, nullptr, &func, nullptr, nullptr);
    EXPECT_EQ(ERR_GET_LIB(e), vl_eng_gost_err_lib());
    // Both sides go through the same mask, so the comparison holds whatever the shared constant
    // carries outside the reason field.
    EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_R_MALLOC_FAILURE));
    EXPECT_STREQ(func, "PRIV_DECODE_GOST");
}

TEST_F(ErrorLibraries, PrintedQueueNamesFunctionAndReason) {
    VL_GOST_ERR(GOST_F_DECODE_GOST_ALGOR_PARAMS, GOST_R_BAD_KEY_PARAMETERS_FORMAT);
    std::string printed;
    ERR_print_errors_cb(
        [](const char *str, size_t len, void *u) {
            // The callback may capture nothing, as it is passed as a plain C function pointer, so
            // the target string travels through u. A positive return asks for the next entry; zero
            // or less would end the printing early.
            static_cast<std::string *>(u)->append(str, len);
            return 1;
        },
        &printed);
    EXPECT_NE(printed.find("DECODE_GOST_ALGOR_PARAMS"), std::string::npos) << printed;
    EXPECT_NE(printed.find("bad key parameters format"), std::string::npos) << printed;
}

TEST_F(ErrorLibraries, CryptResultsMapToReasons) {
    struct Case {
        int code;
        int reason;
    };
    // Result 0 has no success reason and maps to the unknown error, just like 17, 99 and -1, so
    // the mapping is of use only for failed calls. Results 3, 6 and 8 map to OpenSSL's common
    // ERR_R_ reasons instead of the engine's own.
    const Case cases[] = {
        {0, VL_ENG_R_CRYPT_UNKNOWN_ERROR},
        {1, VL_ENG_R_CRYPT_NOT_INITIALIZED},
        {2, VL_ENG_R_CRYPT_HAS_BEEN_ALREADY_INITIALIZED},
        {3, ERR_R_PASSED_INVALID_ARGUMENT},
        {4, VL_ENG_R_RNG_ERROR},
        {6, ERR_R_MALLOC_FAILURE},
        {7, VL_ENG_R_CRYPT_INVALID_LENGTH},
        {8, ERR_R_FATAL},
        {10, VL_ENG_R_CRYPT_INVALID_KEY},
        {11, VL_ENG_R_CRYPT_INVALID_SIGNATURE},
        {12, VL_ENG_R_CRYPT_INVALID_PARAMSET},
        {16, VL_ENG_R_CRYPT_RNG_NOT_INITIALIZED},
        {17, VL_ENG_R_CRYPT_UNKNOWN_ERROR},
        {99, VL_ENG_R_CRYPT_UNKNOWN_ERROR},
        {-1, VL_ENG_R_CRYPT_UNKNOWN_ERROR},
    };
    for (const Case &c : cases) EXPECT_EQ(vl_eng_reason_from_crypt(c.code), c.reason) << c.code;
    EXPECT_EQ(engineReason(vl_eng_reason_from_crypt(11)), "crypt invalid signature");
}

TEST_F(ErrorLibraries, Pkcs11ResultsMapToReasons) {
    struct Case {
        unsigned long rv;
        const char *text;
    };
    // Values from 0x80000000 up are the range PKCS#11 reserves for vendors, so they have no reason
    // of their own and fall to the unknown one.
    const Case cases[] = {
        {0x000, "pkcs11 ok"},
        {0x0A0, "pkcs11 pin incorrect"},
        {0x0A4, "pkcs11 pin locked"},
        {0x190, "pkcs11 cryptoki not initialized"},
        {0x200, "pkcs11 function rejected"},
        {0x004, "pkcs11 unknown error"},  // not a defined value
        {0x80000000UL, "pkcs11 unknown error"},
        {0x80000123UL, "pkcs11 unknown error"},
    };
    for (const Case &c : cases) EXPECT_EQ(engineReason(vl_eng_reason_from_p11(c.rv)), c.text) << std::hex << c.rv;

    // Every defined value has a reason of its own, and every "pkcs11 ..." reason
    // other than the unknown one belongs to exactly one value.
    std::multiset<int> reached;
    for (unsigned long rv = 0; rv < 0x1000; ++rv) {
        int reason = vl_eng_reason_from_p11(rv);
        if (reason != VL_ENG_R_PKCS11_UNKNOWN_ERROR) reached.insert(reason);
    }
    // Reasons 138 to 225 are 88 numbers; without the unknown one 87 remain. Together with the
    // count of one for each below, this total also proves that no value maps to a reason outside
    // that range.
    EXPECT_EQ(reached.size(), 87u);
    for (int r = 138; r <= 225; ++r) {
        if (r == VL_ENG_R_PKCS11_UNKNOWN_ERROR) continue;
        EXPECT_EQ(reached.count(r), 1u) << engineReason(r);
        // A search that may start only at position 0 is a prefix test.
        EXPECT_EQ(engineReason(r).rfind("pkcs11 ", 0), 0u) << r;
    }
}

TEST_F(ErrorLibraries, LoadingIsOnceAndUnloadingRemovesTexts) {
    EXPECT_EQ(vl_eng_load_engine_err_strings(), 1);  // already loaded: nothing to do
    // Unloading takes away the engine texts only; the GOST text two lines below must still be
    // found.
    EXPECT_EQ(vl_eng_unload_engine_err_strings(), 1);
    EXPECT_EQ(engineReason(VL_ENG_R_WRONG_KEY), "<none>");
    EXPECT_EQ(gostReason(GOST_R_INVALID_PARAMSET), "invalid paramset");
    // A load after an unload has to register the texts again, so the "already loaded" state must
    // have been reset by the unload.
    EXPECT_EQ(vl_eng_load_engine_err_strings(), 1);
    EXPECT_EQ(engineReason(VL_ENG_R_WRONG_KEY), "wrong key");
}

}  // namespace
