// The vendor functions: extended token information, formatting (with and
// without PIN profiles), firmware, the software verification key, restart
// and the trusted storage.
#include "platform/vlpkcs11ext/attribute_rules.h"
#include "platform/vlpkcs11ext/functions.h"
#include "platform/vlpkcs11ext/module_runtime.h"

#include <cstring>

namespace vlp11 {

namespace {

// Carries out the vendor calls that describe, format, restart and update a token and replace its
// trusted roots. The slot calls find the token with presentToken and need no session, while
// exTokenManage works through an officer's read-write session. Caller structures are checked and
// copied into internal types before the token's memory is changed. Formatting and restarting
// decide the PIN under decidePinsOf, get back an epoch, and then end the sessions older than it.
constexpr std::size_t kFirmwareHeaderSize = 369;
// Upper bound for the administrator, user, profile PIN and PUK retry counters alike; the lower
// bound is 1 in each check.
constexpr long kMaxRetries = 15;

// A null pointer gives empty bytes whatever the length says.
Bytes bytesOf(const CK_UTF8CHAR *p, CK_ULONG n) { return p ? Bytes(p, p + n) : Bytes(); }

// The new PINs and label of a formatting record.
CK_RV readInitParams(const CK_VL_TOKEN_INIT_PARAMS *p, NewPins &out) {
    // The size must match exactly, so a caller built with a different layout is turned away before
    // its other fields are read.
    if (!p || p->ulSizeofThisStructure != sizeof(CK_VL_TOKEN_INIT_PARAMS)) return CKR_ARGUMENTS_BAD;
    if (!p->pNewAdminPin || !p->pNewUserPin || (!p->pTokenLabel && p->ulTokenLabelLen)) return CKR_ARGUMENTS_BAD;
    // Zero is refused on its own because a minimum of 0 would let an empty PIN through. With a
    // minimum of 6, a length of 5 fails and 6 passes.
    if (p->ulNewAdminPinLen == 0 || p->ulNewAdminPinLen > kMaxPinLen || p->ulNewAdminPinLen < p->ulMinAdminPinLen ||
        p->ulNewUserPinLen == 0 || p->ulNewUserPinLen > kMaxPinLen || p->ulNewUserPinLen < p->ulMinUserPinLen)
        return CKR_PIN_LEN_RANGE;
    // A retry maximum of 0 is refused: formatToken and restart treat an administrator counter at 0
    // as a locked PIN.
    if (p->ulMaxAdminRetryCount < 1 || p->ulMaxAdminRetryCount > kMaxRetries || p->ulMaxUserRetryCount < 1 ||
        p->ulMaxUserRetryCount > kMaxRetries || p->ulTokenLabelLen > 32)
        return CKR_ARGUMENTS_BAD;
    out.soPin = bytesOf(p->pNewAdminPin, p->ulNewAdminPinLen);
    out.userPin = bytesOf(p->pNewUserPin, p->ulNewUserPinLen);
    // The minimums need no check of their own: each is no greater than its PIN's length, which is
    // at most kMaxPinLen.
    out.minSoPin = static_cast<long>(p->ulMinAdminPinLen);
    out.minUserPin = static_cast<long>(p->ulMinUserPinLen);
    out.soRetries = static_cast<long>(p->ulMaxAdminRetryCount);
    out.userRetries = static_cast<long>(p->ulMaxUserRetryCount);
    out.pinPolicy = static_cast<long>(p->ulPinPolicy);
    // The label is taken by length and needs no terminating zero. Without one, out.label keeps the
    // value it came with.
    if (p->pTokenLabel) out.label = std::string(reinterpret_cast<const char *>(p->pTokenLabel), p->ulTokenLabelLen);
    return CKR_OK;
}

// The sessions and the login of the incarnations before `epoch` end. Once
// the new token is committed, another thread may open a session on it and
// log in before this runs: those stand.
void endSessionsBefore(Runtime &rt, const std::string &serial, std::int64_t epoch) {
    std::lock_guard<std::mutex> lock(rt.mutex);
    rt.dropSessionsBeforeLocked(serial, epoch);
}

// Formatting needs the administrator PIN, unless that PIN is locked and the
// caller says it formats a locked token; the PIN is decided in the step that
// formats.
CK_RV formatToken(Runtime &rt, const TokenRecord &t, const CK_UTF8CHAR *pin, CK_ULONG len, bool blockedFlag,
                  const NewPins &pins, const std::vector<NewProfile> &profiles) {
    // With no tries left, the caller must set blockedFlag and may leave out the PIN. With 3 left,
    // a null PIN is refused even if the flag is set.
    if (t.soRetriesLeft == 0 && !blockedFlag) return CKR_PIN_LOCKED;
    if (t.soRetriesLeft != 0 && !pin) return CKR_ARGUMENTS_BAD;
    std::int64_t epoch = 0;
    {
        // Held only while the PIN is decided and the token formatted, and released before
        // endSessionsBefore takes the runtime mutex. A login on the same token takes the same
        // guard, so the two do not overlap.
        const auto deciding = rt.decidePinsOf(t.serial);
        if (CK_RV rv = pinCheckResult(rt.memory().format(t.serial, pin, len, blockedFlag, pins, profiles, epoch)))
            return rv;
    }
    // Reached only after a successful format; a refused PIN leaves the sessions open.
    endSessionsBefore(rt, t.serial, epoch);
    return CKR_OK;
}

// Checks the whole record, profiles included, before formatToken is called, so a bad last profile
// leaves the token as it was.
CK_RV formatWithProfiles(Runtime &rt, const TokenRecord &t, const CK_VL_FORMAT_PROFILES *rec) {
    if (!rec || rec->ulProfilesCount > VL_MAX_PROFILES || (rec->ulProfilesCount && !rec->pProfiles) ||
        (!rec->pAdminPin && rec->ulAdminPinLen))
        return CKR_ARGUMENTS_BAD;
    NewPins pins;
    // Also rejects a null pInitParams, which the final call relies on when it reads
    // bAdminPinBlocked.
    if (CK_RV rv = readInitParams(rec->pInitParams, pins)) return rv;
    std::vector<NewProfile> profiles;
    for (CK_ULONG i = 0; i < rec->ulProfilesCount; ++i) {
        const CK_VL_PIN_PROFILE &p = rec->pProfiles[i];
        // Profiles must be numbered 1, 2, 3 and so on in array order: the entry at i = 0 must
        // carry 1. This rules out gaps and duplicates.
        if (p.ulProfileNumber != i + 1 || !p.pPin || !p.pPuk || p.ulMaxPinRetryCount < 1 ||
            p.ulMaxPinRetryCount > kMaxRetries || p.ulMaxPukRetryCount < 1 || p.ulMaxPukRetryCount > kMaxRetries)
            return CKR_ARGUMENTS_BAD;
        if (p.ulPinLen < p.ulMinPinLen || p.ulPukLen < p.ulMinPukLen || p.ulPinLen == 0 || p.ulPukLen == 0 ||
            p.ulPinLen > kMaxPinLen || p.ulPukLen > kMaxPinLen)
            return CKR_PIN_LEN_RANGE;
        profiles.push_back({static_cast<long>(p.ulProfileNumber), bytesOf(p.pPin, p.ulPinLen), bytesOf(p.pPuk, p.ulPukLen),
                            static_cast<long>(p.ulMaxPinRetryCount), static_cast<long>(p.ulMaxPukRetryCount)});
    }
    // Only the exact value 1 declares the PIN blocked; any other value counts as not blocked.
    return formatToken(rt, t, rec->pAdminPin, rec->ulAdminPinLen, rec->pInitParams->bAdminPinBlocked == 1, pins, profiles);
}

// An image that fails verification is not an error of this call: the result goes to
// recordFirmwareWrite and the caller still gets CKR_OK. Only a malformed image is refused. Its
// length is tested first, so bytes 4 and 5 are read only when they exist.
CK_RV writeFirmware(Runtime &rt, const TokenRecord &t, const CK_VL_FIRMWARE_IMAGE *image) {
    if (!image || (!image->pData && image->ulDataLen)) return CKR_ARGUMENTS_BAD;
    // The token takes only images of the format it knows: version 1 after the CRC.
    if (image->ulDataLen < kFirmwareHeaderSize || image->pData[4] != 0 || image->pData[5] != 1) return CKR_DATA_INVALID;
    const Bytes data(image->pData, image->pData + image->ulDataLen);
    // Without key parameters on the token verifyFirmware is not called, and the image is recorded
    // as unverified.
    const bool verified = !t.verificationKeyParams.empty() &&
                          rt.crypto().verifyFirmware(t.verificationKeyParams, t.verificationKeyValue, data);
    rt.memory().recordFirmwareWrite(t.serial, verified);
    return CKR_OK;
}

// Puts the key into a temporary attribute set so that readAttributes can answer the caller's
// template just as it does for objects. Key number 1 is the only one accepted.
CK_RV readVerificationKey(const TokenRecord &t, CK_VL_ATTRIBUTE_LIST *list) {
    if (!list || list->ulKeyNumber != 1 || (!list->pTemplate && list->ulCount)) return CKR_ARGUMENTS_BAD;
    Attributes key;
    key.set(CKA_GOSTR3410_PARAMS, t.verificationKeyParams);
    key.set(CKA_VALUE, t.verificationKeyValue);
    return readAttributes(key, list->pTemplate, list->ulCount);
}

// The administrator PIN arrives as a single attribute, whose type must be CKA_VL_ADMIN_PIN. Unlike
// formatting, a restart has no way past a locked PIN.
CK_RV restart(Runtime &rt, const TokenRecord &t, const CK_ATTRIBUTE *pin) {
    if (!pin || pin->type != CKA_VL_ADMIN_PIN || (!pin->pValue && pin->ulValueLen)) return CKR_ARGUMENTS_BAD;
    if (t.soRetriesLeft == 0) return CKR_PIN_LOCKED;
    const auto *p = static_cast<const CK_UTF8CHAR *>(pin->pValue);
    std::int64_t epoch = 0;
    {
        const auto deciding = rt.decidePinsOf(t.serial);
        if (CK_RV rv = pinCheckResult(rt.memory().restart(t.serial, p, pin->ulValueLen, epoch))) return rv;
    }
    // As after a format, sessions opened before the new epoch end, while one opened on it
    // meanwhile stands.
    endSessionsBefore(rt, t.serial, epoch);
    return CKR_OK;
}

// The storage settings that travel with the trusted roots, kept as given.
CK_RV storageSetting(const CK_ATTRIBUTE &a, Bytes &settings) {
    // The reserve is a single CK_ULONG; the other three settings the caller lets through are
    // triples.
    const std::size_t expected = a.type == CKA_VL_STORAGE_RESERVE ? sizeof(CK_ULONG) : sizeof(CK_VL_TRIPLE);
    if (a.ulValueLen != expected || !a.pValue) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Each setting is appended as its type followed by its raw value, with no length, since the
    // type fixes the size. Settings keep the caller's order, and a repeated type is appended
    // again.
    const Bytes type = ulongBytes(a.type);
    settings.insert(settings.end(), type.begin(), type.end());
    const auto *v = static_cast<const std::uint8_t *>(a.pValue);
    settings.insert(settings.end(), v, v + a.ulValueLen);
    return CKR_OK;
}

}  // namespace

CK_RV exGetTokenInfoExtended(CK_SLOT_ID slot, CK_VL_TOKEN_INFO_EXTENDED *info) {
    auto rt = currentRuntime();
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!info || info->ulSizeofThisStructure != sizeof(CK_VL_TOKEN_INFO_EXTENDED)) return CKR_ARGUMENTS_BAD;
    // Stays alive to the end of the function, so it covers both the token record and the later
    // profile count.
    const auto reads = rt->readTogether();
    TokenRecord t;
    if (CK_RV rv = presentToken(*rt, slot, t)) return rv;
    if (CK_RV rv = injectedFailure(*rt, t.serial, "C_EX_GetTokenInfoExtended")) return rv;
    // Clearing also wipes the size the caller filled in, so it is set again below.
    std::memset(info, 0, sizeof *info);
    info->ulSizeofThisStructure = sizeof *info;
    info->ulTokenClass = t.supportedModel ? 1 : 0;
    info->ulModelRevision = t.supportedModel ? 1 : 0;
    info->ulFirmwareStatus = t.firmwareStatus(tokenbus::nowMs());
    info->ulProfilesCount = static_cast<CK_ULONG>(rt->memory().profilesCount(t.serial));
    // No flag is set here for a blocked administrator PIN; it shows as ulAdminRetryCountLeft being
    // 0.
    info->flags = (t.userPinChanged ? VL_TOKEN_FLAG_USER_PIN_CHANGED : 0) |
                  (t.userRetriesLeft == 0 ? VL_TOKEN_FLAG_USER_PIN_BLOCKED : 0) |
                  (t.soPinChanged ? VL_TOKEN_FLAG_ADMIN_PIN_CHANGED : 0);
    info->ulMaxAdminRetryCount = static_cast<CK_ULONG>(t.soRetriesMax);
    info->ulMaxUserRetryCount = static_cast<CK_ULONG>(t.userRetriesMax);
    info->ulMinAdminPinLen = static_cast<CK_ULONG>(t.minSoPin);
    info->ulMinUserPinLen = static_cast<CK_ULONG>(t.minUserPin);
    info->ulUserRetryCountLeft = static_cast<CK_ULONG>(t.userRetriesLeft);
    info->ulAdminRetryCountLeft = static_cast<CK_ULONG>(t.soRetriesLeft);
    // The standard marker for a value that is not provided, so that callers do not read a 0 as a
    // full token.
    info->ulTotalMemory = info->ulFreeMemory = CK_UNAVAILABLE_INFORMATION;
    return CKR_OK;
}

CK_RV exInitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG len, CK_VL_TOKEN_INIT_PARAMS *params) {
    auto rt = currentRuntime();
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pin && len) return CKR_ARGUMENTS_BAD;
    NewPins pins;
    // Runs before the token is looked up, so bad parameters are reported even for an empty slot.
    // It also makes sure params is not null for the formatToken call.
    if (CK_RV rv = readInitParams(params, pins)) return rv;
    const auto reads = rt->readTogether();
    TokenRecord t;
    if (CK_RV rv = presentToken(*rt, slot, t)) return rv;
    if (CK_RV rv = injectedFailure(*rt, t.serial, "C_EX_InitToken")) return rv;
    return formatToken(*rt, t, pin, len, params->bAdminPinBlocked == 1, pins, {});
}

// The mode alone decides how value is cast, so the caller must pass the structure that belongs to
// the mode. An unknown mode is refused only after the token has been found.
CK_RV exSlotManage(CK_SLOT_ID slot, CK_ULONG mode, CK_VOID_PTR value) {
    auto rt = currentRuntime();
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const auto reads = rt->readTogether();
    TokenRecord t;
    if (CK_RV rv = presentToken(*rt, slot, t)) return rv;
    if (CK_RV rv = injectedFailure(*rt, t.serial, "C_EX_SlotManage", static_cast<long>(mode))) return rv;
    switch (mode) {
    case VL_SLOT_FORMAT_PROFILES:
        return formatWithProfiles(*rt, t, static_cast<const CK_VL_FORMAT_PROFILES *>(value));
    case VL_SLOT_PROFILES_COUNT: {
        auto *rec = static_cast<CK_VL_PROFILES_COUNT *>(value);
        if (!rec) return CKR_ARGUMENTS_BAD;
        rec->ulProfilesCount = static_cast<CK_ULONG>(rt->memory().profilesCount(t.serial));
        return CKR_OK;
    }
    case VL_SLOT_WRITE_FIRMWARE:
        return writeFirmware(*rt, t, static_cast<const CK_VL_FIRMWARE_IMAGE *>(value));
    case VL_SLOT_VERIFICATION_KEY:
        return readVerificationKey(t, static_cast<CK_VL_ATTRIBUTE_LIST *>(value));
    case VL_SLOT_RESTART:
        return restart(*rt, t, static_cast<const CK_ATTRIBUTE *>(value));
    default:
        return CKR_ARGUMENTS_BAD;
    }
}

// Replaces the trusted roots and their storage settings together. All attributes and certificates
// are checked and collected first, and replaceTrustedRoots comes last, so a refused entry leaves
// the stored roots untouched.
CK_RV exTokenManage(CK_SESSION_HANDLE h, CK_ULONG mode, CK_VOID_PTR value) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_EX_TokenManage", static_cast<long>(mode))) return rv;
    if (mode != VL_TOKEN_WRITE_TRUSTED_ROOTS) return CKR_ARGUMENTS_BAD;
    const auto *storage = static_cast<const CK_VL_TRUSTED_STORAGE *>(value);
    if (!storage || (!storage->pAttributes && storage->ulCount)) return CKR_ARGUMENTS_BAD;
    if (!call.session->readWrite) return CKR_SESSION_READ_ONLY;
    if (!call.soLoggedIn()) return CKR_USER_NOT_LOGGED_IN;

    const CK_VL_TRUSTED_ROOTS *roots = nullptr;
    Bytes settings;
    for (CK_ULONG i = 0; i < storage->ulCount; ++i) {
        const CK_ATTRIBUTE &a = storage->pAttributes[i];
        if (a.type == CKA_VL_TRUSTED_ROOTS) {
            // A non-null roots here means the list was already given: a second one is refused
            // rather than merged.
            if (roots || !a.pValue || a.ulValueLen != sizeof(CK_VL_TRUSTED_ROOTS)) return CKR_ATTRIBUTE_VALUE_INVALID;
            roots = static_cast<const CK_VL_TRUSTED_ROOTS *>(a.pValue);
        } else if (a.type == CKA_VL_STORAGE_LIMITS || a.type == CKA_VL_STORAGE_TIMING || a.type == CKA_VL_STORAGE_POLICY ||
                   a.type == CKA_VL_STORAGE_RESERVE) {
            if (CK_RV rv = storageSetting(a, settings)) return rv;
        } else {
            return CKR_ATTRIBUTE_TYPE_INVALID;
        }
    }
    // The roots attribute is required even when only settings change. It may hold zero entries,
    // and then replaceTrustedRoots receives an empty list.
    if (!roots || (!roots->pEntries && roots->ulEntriesCount)) return CKR_TEMPLATE_INCOMPLETE;
    std::vector<Attributes> certificates;
    for (CK_ULONG i = 0; i < roots->ulEntriesCount; ++i) {
        Attributes cert;
        if (CK_RV rv = Attributes::fromTemplate(roots->pEntries[i].pTemplate, roots->pEntries[i].ulCount, cert)) return rv;
        // A template without a class fails here too, because an absent value compares unequal to
        // CKO_CERTIFICATE.
        if (cert.ulong(CKA_CLASS) != CKO_CERTIFICATE || !cert.has(CKA_VALUE)) return CKR_TEMPLATE_INCONSISTENT;
        if (CK_RV rv = checkAttributesBelong(CKO_CERTIFICATE, cert)) return rv;
        // These two marks override whatever the template says, while the two defaults below give
        // way to it. They are set after checkAttributesBelong, which therefore judges only the
        // caller's attributes.
        cert.setBool(CKA_TOKEN, true);
        cert.setBool(CKA_VL_TRUSTED_STORAGE, true);
        cert.setIfAbsent(CKA_PRIVATE, Bytes{0});
        // The opposite of createObject's default: unless its template says otherwise, a trusted
        // root cannot be changed through setAttributeValue.
        cert.setIfAbsent(CKA_MODIFIABLE, Bytes{0});
        certificates.push_back(std::move(cert));
    }
    call.rt->memory().replaceTrustedRoots(call.token.serial, certificates, settings);
    return CKR_OK;
}

}  // namespace vlp11
