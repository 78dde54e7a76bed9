// Sets a token's PINs from a process of its own, as another application on
// the machine would, through the token module's function lists. The bus
// comes from VLTOKEN_BUS.
//
// Usage: vlpkcs11ext_pin_setter SLOT format SO_PIN NEW_SO_PIN NEW_USER_PIN
//            formats the token (three tries each, the new PINs' lengths their shortest)
//        vlpkcs11ext_pin_setter SLOT init-pin SO_PIN NEW_USER_PIN
//            logs in as the officer and sets the user PIN (C_InitPIN)
// Prints the answer to each call it makes, one hexadecimal CK_RV a line.
#include "platform/vlpkcs11ext/vlpkcs11ext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

CK_UTF8CHAR_PTR utf8(char *text) { return reinterpret_cast<CK_UTF8CHAR_PTR>(text); }

CK_RV format(CK_SLOT_ID slot, char *soPin, char *newSoPin, char *newUserPin) {
    CK_FUNCTION_LIST_EXTENDED_PTR ext = nullptr;
    if (C_EX_GetFunctionListExtended(&ext) != CKR_OK) return CKR_GENERAL_ERROR;
    CK_VL_TOKEN_INIT_PARAMS params{};
    params.ulSizeofThisStructure = sizeof params;
    params.pNewAdminPin = utf8(newSoPin);
    params.ulNewAdminPinLen = std::strlen(newSoPin);
    params.pNewUserPin = utf8(newUserPin);
    params.ulNewUserPinLen = std::strlen(newUserPin);
    params.ulPinPolicy = 3;
    params.ulMinAdminPinLen = params.ulNewAdminPinLen;
    params.ulMinUserPinLen = params.ulNewUserPinLen;
    params.ulMaxAdminRetryCount = 3;
    params.ulMaxUserRetryCount = 3;
    return ext->C_EX_InitToken(slot, utf8(soPin), std::strlen(soPin), &params);
}

void initPin(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID slot, char *soPin, char *newUserPin) {
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv == CKR_OK) rv = p11->C_Login(session, CKU_SO, utf8(soPin), std::strlen(soPin));
    std::printf("%lx\n", rv);
    if (rv != CKR_OK) return;
    std::printf("%lx\n", p11->C_InitPIN(session, utf8(newUserPin), std::strlen(newUserPin)));
}

}  // namespace

int main(int argc, char **argv) {
    const bool formatting = argc == 6 && std::strcmp(argv[2], "format") == 0;
    const bool settingUserPin = argc == 5 && std::strcmp(argv[2], "init-pin") == 0;
    if (!formatting && !settingUserPin) {
        std::fprintf(stderr,
                     "usage: vlpkcs11ext_pin_setter SLOT format SO_PIN NEW_SO_PIN NEW_USER_PIN\n"
                     "       vlpkcs11ext_pin_setter SLOT init-pin SO_PIN NEW_USER_PIN\n");
        return 2;
    }
    const CK_SLOT_ID slot = std::strtoul(argv[1], nullptr, 10);
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    if (C_GetFunctionList(&p11) != CKR_OK || p11->C_Initialize(nullptr) != CKR_OK) {
        std::fprintf(stderr, "the token module did not start\n");
        return 1;
    }
    if (formatting)
        std::printf("%lx\n", format(slot, argv[3], argv[4], argv[5]));
    else
        initPin(p11, slot, argv[3], argv[4]);
    p11->C_Finalize(nullptr);
    return 0;
}
