// Offers one PIN to a token again and again from a process of its own, as
// another program on the machine would, through the token module's function
// list. The bus comes from VLTOKEN_BUS.
//
// Usage: vlpkcs11ext_pin_guesser SLOT user|so PIN TIMES
// Prints the answer to each C_Login, one hexadecimal CK_RV a line.
#include "platform/vlpkcs11ext/vlpkcs11ext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 5 || (std::strcmp(argv[2], "user") != 0 && std::strcmp(argv[2], "so") != 0)) {
        std::fprintf(stderr, "usage: vlpkcs11ext_pin_guesser SLOT user|so PIN TIMES\n");
        return 2;
    }
    const CK_SLOT_ID slot = std::strtoul(argv[1], nullptr, 10);
    const CK_USER_TYPE who = std::strcmp(argv[2], "so") == 0 ? CKU_SO : CKU_USER;
    auto *pin = reinterpret_cast<CK_UTF8CHAR_PTR>(argv[3]);
    const CK_ULONG len = std::strlen(argv[3]);
    const int times = std::atoi(argv[4]);

    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CK_SESSION_HANDLE session = 0;
    if (C_GetFunctionList(&p11) != CKR_OK || p11->C_Initialize(nullptr) != CKR_OK) {
        std::fprintf(stderr, "the token module did not start\n");
        return 1;
    }
    if (p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK) {
        std::fprintf(stderr, "no session on slot %lu\n", slot);
        return 1;
    }
    for (int i = 0; i < times; ++i) {
        const CK_RV rv = p11->C_Login(session, who, pin, len);
        std::printf("%lx\n", rv);
        if (rv == CKR_OK) p11->C_Logout(session);
    }
    p11->C_Finalize(nullptr);
    return 0;
}
