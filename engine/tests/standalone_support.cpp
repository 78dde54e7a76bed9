/*
 * Runs test bodies in forked children, writes OpenSSL configurations for the dynamic engine, and
 * binds the engine directly in the calling process. A bound engine holds one structural and one
 * functional reference, plus the registrations that make it a default; the destructor removes the
 * registrations first and the references last. The PIN prompt hooks into key loading as a UI
 * method and records what it was asked, so a test can check the question as well as the effect of
 * the answer.
 */
#include "engine/tests/standalone_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "testing/paths.h"
#include "testing/temp_dir.h"

namespace vlengtest {

void inOwnProcess(const std::function<void()> &body) {
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        body();
        // The child's test results live in its own memory, so the exit status is what carries a
        // failure back to the parent.
        const int code = ::testing::Test::HasFailure() ? 1 : 0;
        std::fflush(stdout);
        std::exit(code);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // Handlers run by exit() come after the child's own failure check, so a crash in one of them
    // shows up here as a signal.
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

// A failed step after ENGINE_new gives back the references taken so far and leaves engine_ null,
// which bound() reports as false.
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
    // The default tables hold their own references to the engine, so they are emptied before the
    // finish and free below drop this object's two.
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
        // UI_set_result returns 0 on success, while a reader returns 1 for success, 0 for an error
        // and -1 for a cancel.
        return UI_set_result(ui, uis, self->answer.c_str()) == 0 ? 1 : 0;
    });
}

PinPrompt::~PinPrompt() { UI_destroy_method(method_); }

}  // namespace vlengtest
