#include "engine/standalone/pin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <openssl/bio.h>

#include "engine/err.h"

namespace {

constexpr std::size_t kMaxPin = 4096;
constexpr char kPrompt[] = "Enter PKCS#11 token PIN: ";

}  // namespace

int vl_eng_read_pin_from_file(const vl_eng_string &path, vl_eng_secure_string &pin) {
    constexpr int func = VL_ENG_F_READ_PIN_FROM_FILE;
    // A descriptor BIO reads straight into the secure string: no stdio
    // buffer keeps a copy of the PIN behind.
    int fd = open(path.data(), O_RDONLY | O_CLOEXEC);
    BIO *bio = fd >= 0 ? BIO_new_fd(fd, BIO_CLOSE) : nullptr;
    if (bio == nullptr) {
        if (fd >= 0) close(fd);
        VL_ENG_ERR(func, ERR_R_SYS_LIB);
        return 0;
    }
    if (!pin.set_length(kMaxPin)) {
        BIO_free(bio);
        VL_ENG_ERR(func, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    std::size_t got = 0;
    int n = 0;
    while (got < kMaxPin && (n = BIO_read(bio, pin.buffer() + got, static_cast<int>(kMaxPin - got))) > 0)
        got += static_cast<std::size_t>(n);
    BIO_free(bio);
    pin.set_length(got);
    if (n < 0 || got == 0) {
        // Nothing to log in with: an empty PIN would only spend an attempt.
        VL_ENG_ERR(func, ERR_R_SYS_LIB);
        return 0;
    }
    return 1;
}

int vl_eng_ask_pin(UI_METHOD *ui_method, void *callback_data, vl_eng_secure_string &pin) {
    constexpr int func = VL_ENG_F_GET_PIN;
    UI *ui = UI_new_method(ui_method);
    if (ui == nullptr || !pin.set_length(kMaxPin)) {
        UI_free(ui);
        VL_ENG_ERR(func, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (callback_data != nullptr) UI_add_user_data(ui, callback_data);
    // The result buffer holds kMaxPin characters and the terminating zero.
    int ok = UI_add_input_string(ui, kPrompt, UI_INPUT_FLAG_DEFAULT_PWD, pin.buffer(), 1, static_cast<int>(kMaxPin)) >= 0 &&
             UI_process(ui) == 0;
    UI_free(ui);
    if (!ok) {
        pin.set_length(0);
        VL_ENG_ERR(func, ERR_R_INTERRUPTED_OR_CANCELLED);
        return 0;
    }
    pin.set_length(std::strlen(pin.data()));
    return 1;
}
