#include "engine/tests/standalone_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "engine/tests/token_support.h"
#include "testing/paths.h"

namespace vlengtest {

void inOwnProcess(const std::function<void()> &body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        body();
        const int code = ::testing::Test::HasFailure() ? 1 : 0;
        std::fflush(stdout);
        std::exit(code);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child failed (" << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                                       : "signal " + std::to_string(WTERMSIG(status)))
        << ")";
}

std::string ourModulePath() { return vltest::buildDir() + "/platform/vlpkcs11ext/libvlpkcs11ext.so"; }

std::string softhsmModulePath() { return "/usr/lib/softhsm/libsofthsm2.so"; }

std::string writeStandaloneConf(const std::string &path, const std::string &module, const std::string &randToken) {
    std::string conf =
        "config_diagnostics = 1\n"
        "openssl_conf = openssl_def\n"
        "[openssl_def]\n"
        "engines = engine_section\n"
        "[engine_section]\n"
        "vlengine = vlengine_section\n"
        "[vlengine_section]\n"
        "engine_id = vlengine\n"
        "dynamic_path = " + vltest::buildDir() + "/engine/vlengine.so\n"
        "pkcs11_path = " + module + "\n";
    // The commands come first: default_algorithms makes the random method
    // the default only when it is already installed.
    if (!randToken.empty()) conf += "rand_token = " + randToken + "\nenable_rand = yes\n";
    conf += "default_algorithms = ALL\n";
    vltest::writeFile(path, conf);
    return path;
}

StandaloneEngine::StandaloneEngine(bool defaultRand) {
    ENGINE *e = ENGINE_new();
    if (e == nullptr) return;
    if (!vl_eng_bind(e, 1)) {
        ENGINE_free(e);
        return;
    }
    const unsigned int methods = defaultRand ? ENGINE_METHOD_ALL : ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND;
    if (!ENGINE_init(e)) {
        ENGINE_free(e);
        return;
    }
    if (!ENGINE_set_default(e, methods)) {
        ENGINE_finish(e);
        ENGINE_free(e);
        return;
    }
    engine_ = e;
}

StandaloneEngine::~StandaloneEngine() {
    if (engine_ == nullptr) return;
    ENGINE_unregister_ciphers(engine_);
    ENGINE_unregister_digests(engine_);
    ENGINE_unregister_pkey_meths(engine_);
    ENGINE_unregister_pkey_asn1_meths(engine_);
    ENGINE_unregister_RAND(engine_);
    EXPECT_EQ(ENGINE_finish(engine_), 1);
    EXPECT_EQ(ENGINE_free(engine_), 1);
}

bool StandaloneEngine::command(const char *name, const char *value) {
    return ENGINE_ctrl_cmd_string(engine_, name, value, 0) == 1;
}

Pkey StandaloneEngine::loadPrivate(const std::string &uri, UI_METHOD *ui, void *data) {
    return Pkey(ENGINE_load_private_key(engine_, uri.c_str(), ui, data));
}

Pkey StandaloneEngine::loadPublic(const std::string &uri) {
    return Pkey(ENGINE_load_public_key(engine_, uri.c_str(), nullptr, nullptr));
}

PinPrompt::PinPrompt() : method_(UI_create_method("scripted PIN prompt")) {
    UI_method_set_reader(method_, [](UI *ui, UI_STRING *uis) {
        auto *self = static_cast<PinPrompt *>(UI_get0_user_data(ui));
        if (self == nullptr || UI_get_string_type(uis) != UIT_PROMPT) return 0;
        ++self->asked;
        self->prompt = UI_get0_output_string(uis);
        self->flags = UI_get_input_flags(uis);
        if (self->cancel) return -1;
        return UI_set_result(ui, uis, self->answer.c_str()) == 0 ? 1 : 0;
    });
}

PinPrompt::~PinPrompt() { UI_destroy_method(method_); }

BusTokens::BusTokens() {
    const std::string dir = dir_.file("bus");
    setenv(tokenbus::kBusEnvironmentVariable, dir.c_str(), 1);
    bus_ = tokenbus::Bus::open(dir);
}

BusTokens::~BusTokens() {
    bus_.reset();
    unsetenv(tokenbus::kBusEnvironmentVariable);
}

void BusTokens::addToken(const std::string &serial, const std::string &label, const std::string &userPin) {
    tokenbus::TokenSpec spec;
    spec.serial = serial;
    spec.label = label;
    spec.userPin = userPin;
    bus_->createToken(spec);
}

void BusTokens::withSession(const std::string &serial, const std::string *pin,
                            const std::function<void(CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE, CK_SLOT_ID)> &work) {
    CK_FUNCTION_LIST_PTR p11 = moduleFunctions();
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV init = p11->C_Initialize(&args);
    ASSERT_TRUE(init == CKR_OK || init == CKR_CRYPTOKI_ALREADY_INITIALIZED);
    const std::optional<tokenbus::TokenState> token = bus_->token(serial);
    ASSERT_TRUE(token.has_value()) << serial;
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(p11->C_OpenSession(token->slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    if (pin != nullptr) {
        CK_RV rv = p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin->data())),
                                pin->size());
        EXPECT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) << rv;
    }
    work(p11, session, token->slot);
    p11->C_CloseSession(session);
    // Left initialised only when someone else (the engine) had it so.
    if (init == CKR_OK) p11->C_Finalize(nullptr);
}

void BusTokens::addKeyPair(const std::string &serial, const std::string &label, const Bytes &id, int paramsetNid,
                           const std::string &userPin) {
    withSession(serial, &userPin, [&](CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_SLOT_ID) {
        const Bytes params = oidDer(paramsetNid);
        const bool is512 = paramsetNid == NID_id_tc26_gost_3410_2012_512_paramSetA ||
                           paramsetNid == NID_id_tc26_gost_3410_2012_512_paramSetB ||
                           paramsetNid == NID_id_tc26_gost_3410_2012_512_paramSetC;
        const Bytes digestParams = oidDer(NID_id_GostR3411_2012_256);
        CK_BBOOL yes = CK_TRUE;
        std::vector<CK_ATTRIBUTE> pub = {
            {CKA_GOSTR3410_PARAMS, const_cast<unsigned char *>(params.data()), params.size()},
            {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
            {CKA_ID, const_cast<unsigned char *>(id.data()), id.size()},
            {CKA_TOKEN, &yes, sizeof yes},
        };
        if (!is512)
            pub.push_back({CKA_GOSTR3411_PARAMS, const_cast<unsigned char *>(digestParams.data()), digestParams.size()});
        std::vector<CK_ATTRIBUTE> priv = {
            {CKA_SIGN, &yes, sizeof yes},
            {CKA_DERIVE, &yes, sizeof yes},
            {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
            {CKA_ID, const_cast<unsigned char *>(id.data()), id.size()},
            {CKA_TOKEN, &yes, sizeof yes},
        };
        CK_MECHANISM mechanism{is512 ? CKM_GOSTR3410_512_KEY_PAIR_GEN : CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE pubHandle = 0, privHandle = 0;
        EXPECT_EQ(p11->C_GenerateKeyPair(session, &mechanism, pub.data(), pub.size(), priv.data(), priv.size(),
                                         &pubHandle, &privHandle),
                  CKR_OK);
    });
}

void BusTokens::removePrivateKey(const std::string &serial, const std::string &label, const std::string &userPin) {
    withSession(serial, &userPin, [&](CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_SLOT_ID) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
        CK_OBJECT_HANDLE found = 0;
        CK_ULONG n = 0;
        ASSERT_EQ(p11->C_FindObjectsInit(session, t, 2), CKR_OK);
        ASSERT_EQ(p11->C_FindObjects(session, &found, 1, &n), CKR_OK);
        ASSERT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(p11->C_DestroyObject(session, found), CKR_OK);
    });
}

unsigned long BusTokens::userRetriesLeft(const std::string &serial) {
    unsigned long left = ~0UL;
    withSession(serial, nullptr, [&](CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE, CK_SLOT_ID slot) {
        CK_FUNCTION_LIST_EXTENDED_PTR ext = nullptr;
        ASSERT_EQ(C_EX_GetFunctionListExtended(&ext), CKR_OK);
        CK_VL_TOKEN_INFO_EXTENDED info{};
        info.ulSizeofThisStructure = sizeof info;
        ASSERT_EQ(ext->C_EX_GetTokenInfoExtended(slot, &info), CKR_OK);
        left = info.ulUserRetryCountLeft;
    });
    return left;
}

}  // namespace vlengtest
