// A bus of its own and the module's two function lists, for tests that
// drive the module only through those lists (as they would the maker's).
#pragma once

#include "platform/tokenbus/token_bus.h"
#include "platform/vlpkcs11ext/vlpkcs11ext.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vlp11test {

using Bytes = std::vector<std::uint8_t>;

inline const std::string kUserPin = "12345678";
inline const std::string kSoPin = "87654321";
// CKA_GOSTR3410_PARAMS of the CryptoPro A parameter set.
inline const Bytes kCryptoProA = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A plugged-in token with the default PINs, three tries each.
    tokenbus::TokenState makeToken(const std::string &serial, tokenbus::TokenSpec spec = {});

    CK_SESSION_HANDLE open(CK_SLOT_ID slot, bool rw = true);
    CK_RV login(CK_SESSION_HANDLE s, CK_USER_TYPE who, const std::string &pin);
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE s, std::vector<CK_ATTRIBUTE> tmpl = {});
    Bytes attribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type, CK_RV *rv = nullptr);
    CK_ULONG ulongAttribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type);
    CK_OBJECT_HANDLE createData(CK_SESSION_HANDLE s, const std::string &label, bool priv = false, bool token = true);
    CK_VL_TOKEN_INFO_EXTENDED extendedInfo(CK_SLOT_ID slot);
    // Blocks (up to a few seconds) until the slot's token is present again.
    bool waitPresent(CK_SLOT_ID slot, bool present = true, int timeoutMs = 5000);

    vltest::TempDir tmp;
    std::string busDir;
    std::unique_ptr<tokenbus::Bus> bus;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CK_FUNCTION_LIST_EXTENDED_PTR ext = nullptr;
    bool initialised = false;
};

// Attribute helpers for templates; the values must outlive the template.
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG len);
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const CK_ULONG &value);
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const CK_BBOOL &value);
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const std::string &value);

extern const CK_BBOOL kTrue;
extern const CK_BBOOL kFalse;

}  // namespace vlp11test
