/*
 * Fills the vendor library's token initialisation record. Each text goes in as a pointer from
 * utf8Pointer plus a length, beside the fixed policy values, so the record can be used only while
 * the caller's strings stay alive and unchanged.
 */
#include "token/classes/vendor_records.h"

namespace {

// What the token family keeps as its PIN policy and its attempt counters.
constexpr CK_ULONG kPinPolicy = 3;
constexpr CK_ULONG kPinAttempts = 3;

}  // namespace

CK_UTF8CHAR_PTR utf8Pointer(const std::string &text)
{
    // The const_cast is there for the record's field type only; a write through this pointer would
    // change the caller's const string.
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(text.data()));
}

CK_VL_TOKEN_INIT_PARAMS makeTokenInitParams(bool adminPinBlocked, const std::string &newAdminPin,
                                            const std::string &newUserPin, const std::string *label)
{
    CK_VL_TOKEN_INIT_PARAMS params{};
    params.ulSizeofThisStructure = sizeof(CK_VL_TOKEN_INIT_PARAMS);
    params.bAdminPinBlocked = adminPinBlocked ? 1 : 0;
    params.pNewAdminPin = utf8Pointer(newAdminPin);
    params.ulNewAdminPinLen = newAdminPin.size();
    params.pNewUserPin = utf8Pointer(newUserPin);
    params.ulNewUserPinLen = newUserPin.size();
    params.ulPinPolicy = kPinPolicy;
    // Lengths count UTF-8 bytes, not characters: an 8-byte PIN makes 8 the minimum.
    params.ulMinAdminPinLen = newAdminPin.size();
    params.ulMinUserPinLen = newUserPin.size();
    params.ulMaxAdminRetryCount = kPinAttempts;
    params.ulMaxUserRetryCount = kPinAttempts;
    params.pTokenLabel = label != nullptr ? utf8Pointer(*label) : nullptr;
    params.ulTokenLabelLen = label != nullptr ? label->size() : 0;
    params.flags = 0;
    return params;
}
