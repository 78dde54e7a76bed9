// Library, slot and token functions.
#include "platform/vlpkcs11ext/fork_gate.h"
#include "platform/vlpkcs11ext/functions.h"
#include "platform/vlpkcs11ext/module_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vlp11 {

namespace {

const char kManufacturer[] = "VL simulated tokens";
const char kModel[] = "VL Token";

struct MechanismRow {
    CK_MECHANISM_TYPE type;
    CK_ULONG minBits, maxBits;
    CK_FLAGS flags;
};

constexpr MechanismRow kMechanisms[] = {
    {CKM_GOSTR3410_KEY_PAIR_GEN, 256, 512, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_GOSTR3410_512_KEY_PAIR_GEN, 512, 512, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_GOSTR3410, 256, 256, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_GOSTR3410_512, 512, 512, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_GOSTR3410_DERIVE, 256, 256, CKF_HW | CKF_DERIVE},
    {CKM_GOSTR3410_12_DERIVE, 256, 512, CKF_HW | CKF_DERIVE},
    {CKM_GOSTR3411, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_GOSTR3411_12_256, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_GOSTR3411_12_512, 0, 0, CKF_HW | CKF_DIGEST},
};

// A list out with Cryptoki's rules: a null buffer asks for the count, a short one gets it and CKR_BUFFER_TOO_SMALL.
template <typename T>
CK_RV copyList(const std::vector<T> &items, T *list, CK_ULONG_PTR count) {
    const CK_ULONG n = items.size();
    if (list && *count < n) {
        *count = n;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (list) std::copy(items.begin(), items.end(), list);
    *count = n;
    return CKR_OK;
}

// Fills a fixed-width Cryptoki text field, padding with blanks.
void padText(CK_UTF8CHAR *field, std::size_t width, const std::string &text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::string readerName(const TokenRecord &t) { return "VL token reader " + t.serial; }

// Refuses malformed arguments; `mayStartThreads` is false when the application
// lets no library start threads of its own.
CK_RV checkInitArgs(CK_VOID_PTR args, bool &mayStartThreads) {
    mayStartThreads = true;
    if (!args) return CKR_OK;
    const auto *a = static_cast<const CK_C_INITIALIZE_ARGS *>(args);
    if (a->pReserved) return CKR_ARGUMENTS_BAD;
    const int given = !!a->CreateMutex + !!a->DestroyMutex + !!a->LockMutex + !!a->UnlockMutex;
    if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
    // Given mutex functions, with or without CKF_OS_LOCKING_OK, the module
    // may lock as it likes: it keeps to the operating system's primitives.
    // An application that forbids threads (GnuTLS does) gets slot-event
    // waiters that watch the bus themselves.
    mayStartThreads = !(a->flags & CKF_LIBRARY_CANT_CREATE_OS_THREADS);
    return CKR_OK;
}

// The bus that VLTOKEN_BUS names, or none where that folder holds none:
// only `vltoken create` makes a bus, and the module starts with no slot.
std::unique_ptr<tokenbus::Bus> openBusIfAny() {
    try {
        return tokenbus::Bus::openExisting(tokenbus::busDirFromEnvironment());
    } catch (const tokenbus::NoBusError &) {
        return nullptr;
    }
}

}  // namespace

CK_RV initialize(CK_VOID_PTR args) {
    // A library has nowhere else to say why it will not start.
    if (forkedWhileBusy()) {
        std::fprintf(stderr, "vlpkcs11ext: this process was forked while a call was inside the module: "
                             "the module cannot start here\n");
        return CKR_GENERAL_ERROR;
    }
    if (!forkHandlersRegistered()) {
        std::fprintf(stderr, "vlpkcs11ext: cannot register the fork handlers: out of memory\n");
        return CKR_GENERAL_ERROR;
    }
    bool mayStartThreads = true;
    if (CK_RV rv = checkInitArgs(args, mayStartThreads)) return rv;
    // Declared before the gate is passed: a runtime that lost a race with
    // another C_Initialize ends its slot-event thread outside the gate.
    std::shared_ptr<Runtime> rt;
    InsideModule inside;
    if (currentRuntime()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // In a child forked after the parent's C_Initialize, the parent's
    // connections go before ours open: while SQLite counts the parent's file
    // locks as this process's, ours would take none of their own.
    abandonInheritedRuntime();
    try {
        rt = makeRuntime(openBusIfAny());
        rt->events().start(mayStartThreads);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vlpkcs11ext: %s\n", e.what());
        return CKR_GENERAL_ERROR;
    }
    return startRuntime(rt);
}

CK_RV finalize(CK_VOID_PTR reserved) {
    if (reserved) return CKR_ARGUMENTS_BAD;
    std::shared_ptr<Runtime> rt;
    {
        InsideModule inside;
        if (auto running = currentRuntime()) {
            // A library-wide failure (`vltoken fail any C_Finalize ...`) leaves the library running.
            if (CK_RV rv = injectedFailure(*running, std::string(), "C_Finalize")) return rv;
        }
        rt = stopRuntime();
    }
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // Waiters return CKR_CRYPTOKI_NOT_INITIALIZED. The slot-event thread may
    // be waiting at the fork gate: it is joined outside the gate.
    rt->events().stop();
    std::lock_guard<std::mutex> lock(rt->mutex);
    rt->sessions.clear();
    rt->sessionObjects.clear();
    rt->logins.clear();
    return CKR_OK;
}

CK_RV getInfo(CK_INFO_PTR info) {
    if (!currentRuntime()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!info) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {2, 40};
    padText(info->manufacturerID, sizeof info->manufacturerID, kManufacturer);
    padText(info->libraryDescription, sizeof info->libraryDescription, "VL token module");
    info->libraryVersion = {1, 0};
    return CKR_OK;
}

CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    auto rt = currentRuntime();
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!count) return CKR_ARGUMENTS_BAD;
    std::vector<CK_SLOT_ID> slots;
    const auto now = tokenbus::nowMs();
    for (const auto &t : rt->memory().all())
        if (!tokenPresent || t.present(now)) slots.push_back(t.slot);
    return copyList(slots, list, count);
}

CK_RV getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    auto rt = currentRuntime();
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!info) return CKR_ARGUMENTS_BAD;
    auto token = rt->memory().bySlot(slot);
    if (!token) return CKR_SLOT_ID_INVALID;
    if (CK_RV rv = injectedFailure(*rt, token->serial, "C_GetSlotInfo")) return rv;
    std::memset(info, 0, sizeof *info);
    padText(info->slotDescription, sizeof info->slotDescription, readerName(*token));
    padText(info->manufacturerID, sizeof info->manufacturerID, kManufacturer);
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (token->present(tokenbus::nowMs()) ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    return CKR_OK;
}

CK_RV getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    auto rt = currentRuntime();
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!info) return CKR_ARGUMENTS_BAD;
    const auto reads = rt->readTogether();
    TokenRecord t;
    if (CK_RV rv = presentToken(*rt, slot, t)) return rv;
    if (CK_RV rv = injectedFailure(*rt, t.serial, "C_GetTokenInfo")) return rv;
    std::memset(info, 0, sizeof *info);
    padText(info->label, sizeof info->label, t.label);
    padText(info->manufacturerID, sizeof info->manufacturerID, kManufacturer);
    padText(info->model, sizeof info->model, kModel);
    padText(info->serialNumber, sizeof info->serialNumber, t.serial);
    CK_FLAGS flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    if (t.userRetriesLeft == 0) flags |= CKF_USER_PIN_LOCKED;
    else if (t.userRetriesLeft == 1) flags |= CKF_USER_PIN_FINAL_TRY;
    else if (t.userRetriesLeft < t.userRetriesMax) flags |= CKF_USER_PIN_COUNT_LOW;
    if (t.soRetriesLeft == 0) flags |= CKF_SO_PIN_LOCKED;
    else if (t.soRetriesLeft == 1) flags |= CKF_SO_PIN_FINAL_TRY;
    else if (t.soRetriesLeft < t.soRetriesMax) flags |= CKF_SO_PIN_COUNT_LOW;
    info->flags = flags;
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    {
        std::lock_guard<std::mutex> lock(rt->mutex);
        // Those that another process's restart or format ended are gone.
        rt->dropSessionsBeforeLocked(t.serial, t.epoch);
        for (const auto &s : rt->sessions) {
            if (s.second->serial != t.serial) continue;
            ++info->ulSessionCount;
            if (s.second->readWrite) ++info->ulRwSessionCount;
        }
    }
    info->ulMaxPinLen = kMaxPinLen;
    info->ulMinPinLen = static_cast<CK_ULONG>(std::min(t.minUserPin, t.minSoPin));
    info->ulTotalPublicMemory = info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {2, 1};
    std::memset(info->utcTime, ' ', sizeof info->utcTime);
    return CKR_OK;
}

CK_RV getMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    auto rt = currentRuntime();
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!count) return CKR_ARGUMENTS_BAD;
    if (!rt->memory().bySlot(slot)) return CKR_SLOT_ID_INVALID;
    std::vector<CK_MECHANISM_TYPE> types;
    for (const auto &m : kMechanisms) types.push_back(m.type);
    return copyList(types, list, count);
}

CK_RV getMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    auto rt = currentRuntime();
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!info) return CKR_ARGUMENTS_BAD;
    if (!rt->memory().bySlot(slot)) return CKR_SLOT_ID_INVALID;
    for (const auto &m : kMechanisms)
        if (m.type == type) {
            info->ulMinKeySize = m.minBits;
            info->ulMaxKeySize = m.maxBits;
            info->flags = m.flags;
            return CKR_OK;
        }
    return CKR_MECHANISM_INVALID;
}

CK_RV waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved) {
    std::shared_ptr<Runtime> rt;
    {
        InsideModule inside;
        rt = currentRuntime();
    }
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!slot || reserved) return CKR_ARGUMENTS_BAD;
    // Only the watcher's own lock is taken while waiting, and the fork gate
    // only while the bus is read. A library-wide failure (`vltoken fail any
    // C_WaitForSlotEvent ...`) ends the wait, also one injected while it blocks.
    Runtime &runtime = *rt;
    return rt->events().wait((flags & CKF_DONT_BLOCK) != 0, *slot,
                             [&runtime] { return injectedFailure(runtime, std::string(), "C_WaitForSlotEvent"); });
}

}  // namespace vlp11
