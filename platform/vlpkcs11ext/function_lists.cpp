// The exported entry points: the standard function list, the extended one,
// and every C_* symbol. Each is a guard that lets no exception cross the ABI.
// The library is built with hidden visibility; its entry points are the exception.
#pragma GCC visibility push(default)
#include "platform/vlpkcs11ext/vlpkcs11ext.h"
#pragma GCC visibility pop

#include "platform/vlpkcs11ext/fork_gate.h"
#include "platform/vlpkcs11ext/functions.h"
#include "platform/vlpkcs11ext/module_runtime.h"

#include <new>

namespace {

// Runs f and hands back its result; the return type is noexcept, so anything that got past the two
// handlers would end the process instead of reaching the C caller. The specific handler has to
// stand before the catch-all. A std::runtime_error, such as the one Digest::finish throws, leaves
// as CKR_GENERAL_ERROR unless the implementation catches it first.
template <typename F>
CK_RV caught(F &&f) noexcept {
    try {
        // Objects that live inside f are destroyed by the unwinding before a handler runs, so a
        // call that throws has already left the fork gate when its error code is chosen.
        return f();
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// For the calls that pass the fork gate themselves where they may (those
// that block for long). In a process forked while a call was inside, the
// module's state is touched by no call.
template <typename F>
CK_RV guardedOutsideGate(F &&f) noexcept {
    // This test comes before anything else, the gate included: it reads one atomic flag and takes
    // no lock, so it can't hang on something left held by a thread of the parent.
    if (vlp11::forkedWhileBusy()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return caught(f);
}

// The whole call inside the fork gate.
template <typename F>
CK_RV guarded(F &&f) noexcept {
    // The order is fork test, then exception guard, then gate. The gate is entered within the
    // lambda that caught() runs, so an exception thrown while entering also becomes a return
    // value.
    return guardedOutsideGate([&] {
        // Lives until f has returned or thrown. If this thread is already inside, for example when
        // an application callback made during a call enters the module again, only the depth goes
        // up and the thread can't wait on itself.
        vlp11::InsideModule inside;
        return f();
    });
}

// The answer for functions the module doesn't offer. Being uninitialised takes precedence:
// C_Encrypt gives CKR_CRYPTOKI_NOT_INITIALIZED before C_Initialize and CKR_FUNCTION_NOT_SUPPORTED
// after it. It must run inside guarded(), since it looks at the runtime.
CK_RV notSupported() {
    return vlp11::currentRuntime() ? CKR_FUNCTION_NOT_SUPPORTED : CKR_CRYPTOKI_NOT_INITIALIZED;
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {
// Uses caught() alone because guardedOutsideGate() would answer CKR_CRYPTOKI_NOT_INITIALIZED in
// such a child, where this call has to give CKR_GENERAL_ERROR. Nothing here enters the gate
// either, so initialize has to do that for the parts that need it.
CK_RV C_Initialize(CK_VOID_PTR a) {
    // It answers a process forked while a call was inside itself.
    return caught([&] { return vlp11::initialize(a); });
}
// Has the fork test but not the gate: finalize may wait for the slot-event thread to end, and
// waiting for it from inside would keep a fork waiting as well.
CK_RV C_Finalize(CK_VOID_PTR a) {
    return guardedOutsideGate([&] { return vlp11::finalize(a); });
}
// The pattern for the supported calls: the lambda captures the parameters by reference, which
// holds because guarded() runs it before this frame returns. Arguments are passed on unchecked, so
// null pointers and bad handles are for the implementation to answer.
CK_RV C_GetInfo(CK_INFO_PTR a) {
    return guarded([&] { return vlp11::getInfo(a); });
}
// Cryptoki lets a caller pass a null list to ask for the count alone, so a null b is not refused
// here.
CK_RV C_GetSlotList(CK_BBOOL a, CK_SLOT_ID_PTR b, CK_ULONG_PTR c) {
    return guarded([&] { return vlp11::getSlotList(a, b, c); });
}
CK_RV C_GetSlotInfo(CK_SLOT_ID a, CK_SLOT_INFO_PTR b) {
    return guarded([&] { return vlp11::getSlotInfo(a, b); });
}
CK_RV C_GetTokenInfo(CK_SLOT_ID a, CK_TOKEN_INFO_PTR b) {
    return guarded([&] { return vlp11::getTokenInfo(a, b); });
}
CK_RV C_GetMechanismList(CK_SLOT_ID a, CK_MECHANISM_TYPE_PTR b, CK_ULONG_PTR c) {
    return guarded([&] { return vlp11::getMechanismList(a, b, c); });
}
CK_RV C_GetMechanismInfo(CK_SLOT_ID a, CK_MECHANISM_TYPE b, CK_MECHANISM_INFO_PTR c) {
    return guarded([&] { return vlp11::getMechanismInfo(a, b, c); });
}
// The standard call is refused; a token is initialised through C_EX_InitToken, which has an
// implementation behind it.
CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_InitPIN(CK_SESSION_HANDLE a, CK_UTF8CHAR_PTR b, CK_ULONG c) {
    return guarded([&] { return vlp11::initPin(a, b, c); });
}
// Old and new PIN have the same types, so exchanging the pairs b, c and d, e would still compile.
CK_RV C_SetPIN(CK_SESSION_HANDLE a, CK_UTF8CHAR_PTR b, CK_ULONG c, CK_UTF8CHAR_PTR d, CK_ULONG e) {
    return guarded([&] { return vlp11::setPin(a, b, c, d, e); });
}
CK_RV C_OpenSession(CK_SLOT_ID a, CK_FLAGS b, CK_VOID_PTR c, CK_NOTIFY d, CK_SESSION_HANDLE_PTR e) {
    return guarded([&] { return vlp11::openSession(a, b, c, d, e); });
}
CK_RV C_CloseSession(CK_SESSION_HANDLE a) {
    return guarded([&] { return vlp11::closeSession(a); });
}
CK_RV C_CloseAllSessions(CK_SLOT_ID a) {
    return guarded([&] { return vlp11::closeAllSessions(a); });
}
CK_RV C_GetSessionInfo(CK_SESSION_HANDLE a, CK_SESSION_INFO_PTR b) {
    return guarded([&] { return vlp11::getSessionInfo(a, b); });
}
// Unnamed parameters mark a refused call: no handle is checked and no pointer read. The full
// signature must stay, because the function's address goes into a typed slot of gFunctionList.
CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) { return guarded([] { return notSupported(); }); }
CK_RV C_Login(CK_SESSION_HANDLE a, CK_USER_TYPE b, CK_UTF8CHAR_PTR c, CK_ULONG d) {
    return guarded([&] { return vlp11::login(a, b, c, d); });
}
CK_RV C_Logout(CK_SESSION_HANDLE a) {
    return guarded([&] { return vlp11::logout(a); });
}
CK_RV C_CreateObject(CK_SESSION_HANDLE a, CK_ATTRIBUTE_PTR b, CK_ULONG c, CK_OBJECT_HANDLE_PTR d) {
    return guarded([&] { return vlp11::createObject(a, b, c, d); });
}
CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_DestroyObject(CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b) {
    return guarded([&] { return vlp11::destroyObject(a, b); });
}
CK_RV C_GetObjectSize(CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b, CK_ULONG_PTR c) {
    return guarded([&] { return vlp11::getObjectSize(a, b, c); });
}
// Here c is an array and d the number of its entries. Cryptoki reports the result of each
// attribute in the array itself, which is why it is passed on as writable.
CK_RV C_GetAttributeValue(CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b, CK_ATTRIBUTE_PTR c, CK_ULONG d) {
    return guarded([&] { return vlp11::getAttributeValue(a, b, c, d); });
}
CK_RV C_SetAttributeValue(CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b, CK_ATTRIBUTE_PTR c, CK_ULONG d) {
    return guarded([&] { return vlp11::setAttributeValue(a, b, c, d); });
}
// A search spans several calls: this one, then C_FindObjects as often as needed, then
// C_FindObjectsFinal. Each passes the gate on its own, so a fork may fall between two of them and
// the search can't rely on the gate being held throughout.
CK_RV C_FindObjectsInit(CK_SESSION_HANDLE a, CK_ATTRIBUTE_PTR b, CK_ULONG c) {
    return guarded([&] { return vlp11::findObjectsInit(a, b, c); });
}
CK_RV C_FindObjects(CK_SESSION_HANDLE a, CK_OBJECT_HANDLE_PTR b, CK_ULONG c, CK_ULONG_PTR d) {
    return guarded([&] { return vlp11::findObjects(a, b, c, d); });
}
CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE a) {
    return guarded([&] { return vlp11::findObjectsFinal(a); });
}
// Encryption and decryption are refused as a whole, from the Init calls on, so no session gets
// into such an operation through these entry points.
CK_RV C_EncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return guarded([] { return notSupported(); }); }
CK_RV C_Encrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_EncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_EncryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_DecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return guarded([] { return notSupported(); }); }
CK_RV C_Decrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_DecryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_DecryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
// After this call comes either one C_Digest or a run of C_DigestUpdate ended by C_DigestFinal. As
// with a search, the gate is left between the calls.
CK_RV C_DigestInit(CK_SESSION_HANDLE a, CK_MECHANISM_PTR b) {
    return guarded([&] { return vlp11::digestInit(a, b); });
}
CK_RV C_Digest(CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e) {
    return guarded([&] { return vlp11::digest(a, b, c, d, e); });
}
CK_RV C_DigestUpdate(CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c) {
    return guarded([&] { return vlp11::digestUpdate(a, b, c); });
}
CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return guarded([] { return notSupported(); }); }
CK_RV C_DigestFinal(CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG_PTR c) {
    return guarded([&] { return vlp11::digestFinal(a, b, c); });
}
CK_RV C_SignInit(CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c) {
    return guarded([&] { return vlp11::signInit(a, b, c); });
}
// The signature length e is a pointer, since Cryptoki uses it both for the room in d and for the
// length produced.
CK_RV C_Sign(CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e) {
    return guarded([&] { return vlp11::sign(a, b, c, d, e); });
}
CK_RV C_SignUpdate(CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c) {
    return guarded([&] { return vlp11::signUpdate(a, b, c); });
}
CK_RV C_SignFinal(CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG_PTR c) {
    return guarded([&] { return vlp11::signFinal(a, b, c); });
}
CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return guarded([] { return notSupported(); }); }
CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_VerifyInit(CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c) {
    return guarded([&] { return vlp11::verifyInit(a, b, c); });
}
// Unlike in C_Sign, the last argument is a plain value: the signature is input here and nothing is
// written back.
CK_RV C_Verify(CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG e) {
    return guarded([&] { return vlp11::verify(a, b, c, d, e); });
}
CK_RV C_VerifyUpdate(CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c) {
    return guarded([&] { return vlp11::verifyUpdate(a, b, c); });
}
CK_RV C_VerifyFinal(CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c) {
    return guarded([&] { return vlp11::verifyFinal(a, b, c); });
}
CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return guarded([] { return notSupported(); }); }
CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
// The four combined operations each need encryption or decryption, which the module refuses, so
// they are refused too.
CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
// Only key pairs can be generated; a single secret key can't.
CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return guarded([] { return notSupported(); }); }
// The public half comes first in both places: c and d are the public template, e and f the private
// one, g receives the public handle and i the private one. The types are the same for both halves,
// so the compiler would not notice a swap.
CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_ATTRIBUTE_PTR c, CK_ULONG d, CK_ATTRIBUTE_PTR e, CK_ULONG f, CK_OBJECT_HANDLE_PTR g, CK_OBJECT_HANDLE_PTR i) {
    return guarded([&] { return vlp11::generateKeyPair(a, b, c, d, e, f, g, i); });
}
CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return guarded([] { return notSupported(); }); }
CK_RV C_DeriveKey(CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c, CK_ATTRIBUTE_PTR d, CK_ULONG e, CK_OBJECT_HANDLE_PTR f) {
    return guarded([&] { return vlp11::deriveKey(a, b, c, d, e, f); });
}
CK_RV C_SeedRandom(CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c) {
    return guarded([&] { return vlp11::seedRandom(a, b, c); });
}
CK_RV C_GenerateRandom(CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c) {
    return guarded([&] { return vlp11::generateRandom(a, b, c); });
}
// A legacy call, for which Cryptoki prescribes this fixed answer. The session handle is ignored,
// so an invalid one gets the same result; only a missing runtime changes it. C_CancelFunction
// behaves alike.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) {
    return guarded([] { return vlp11::currentRuntime() ? CKR_FUNCTION_NOT_PARALLEL : CKR_CRYPTOKI_NOT_INITIALIZED; });
}
CK_RV C_CancelFunction(CK_SESSION_HANDLE) {
    return guarded([] { return vlp11::currentRuntime() ? CKR_FUNCTION_NOT_PARALLEL : CKR_CRYPTOKI_NOT_INITIALIZED; });
}
// May block for long, so the gate is not held around it. If it were, a fork would use up its whole
// 500 ms waiting for this thread, find it still inside, and leave a child that refuses to start.
CK_RV C_WaitForSlotEvent(CK_FLAGS a, CK_SLOT_ID_PTR b, CK_VOID_PTR c) {
    return guardedOutsideGate([&] { return vlp11::waitForSlotEvent(a, b, c); });
}

CK_RV C_EX_GetTokenInfoExtended(CK_SLOT_ID a, CK_VL_TOKEN_INFO_EXTENDED *b) {
    return guarded([&] { return vlp11::exGetTokenInfoExtended(a, b); });
}
CK_RV C_EX_InitToken(CK_SLOT_ID a, CK_UTF8CHAR_PTR b, CK_ULONG c, CK_VL_TOKEN_INIT_PARAMS *d) {
    return guarded([&] { return vlp11::exInitToken(a, b, c, d); });
}
// The pointer c is untyped and goes on together with b, so nothing at this level can check that
// the two fit each other.
CK_RV C_EX_SlotManage(CK_SLOT_ID a, CK_ULONG b, CK_VOID_PTR c) {
    return guarded([&] { return vlp11::exSlotManage(a, b, c); });
}
CK_RV C_EX_TokenManage(CK_SESSION_HANDLE a, CK_ULONG b, CK_VOID_PTR c) {
    return guarded([&] { return vlp11::exTokenManage(a, b, c); });
}

// Filled by position, so the order must be that of CK_FUNCTION_LIST. Many neighbours share a
// signature: exchanging C_EncryptUpdate and C_DecryptUpdate, say, would compile and send callers
// to the wrong function. Refused functions have entries too, so a caller finds no null pointer.
// The first entry is the interface version, major 2 and minor 40.
static CK_FUNCTION_LIST gFunctionList = {
    {2, 40},
    C_Initialize,
    C_Finalize,
    C_GetInfo,
    C_GetFunctionList,
    C_GetSlotList,
    C_GetSlotInfo,
    C_GetTokenInfo,
    C_GetMechanismList,
    C_GetMechanismInfo,
    C_InitToken,
    C_InitPIN,
    C_SetPIN,
    C_OpenSession,
    C_CloseSession,
    C_CloseAllSessions,
    C_GetSessionInfo,
    C_GetOperationState,
    C_SetOperationState,
    C_Login,
    C_Logout,
    C_CreateObject,
    C_CopyObject,
    C_DestroyObject,
    C_GetObjectSize,
    C_GetAttributeValue,
    C_SetAttributeValue,
    C_FindObjectsInit,
    C_FindObjects,
    C_FindObjectsFinal,
    C_EncryptInit,
    C_Encrypt,
    C_EncryptUpdate,
    C_EncryptFinal,
    C_DecryptInit,
    C_Decrypt,
    C_DecryptUpdate,
    C_DecryptFinal,
    C_DigestInit,
    C_Digest,
    C_DigestUpdate,
    C_DigestKey,
    C_DigestFinal,
    C_SignInit,
    C_Sign,
    C_SignUpdate,
    C_SignFinal,
    C_SignRecoverInit,
    C_SignRecover,
    C_VerifyInit,
    C_Verify,
    C_VerifyUpdate,
    C_VerifyFinal,
    C_VerifyRecoverInit,
    C_VerifyRecover,
    C_DigestEncryptUpdate,
    C_DecryptDigestUpdate,
    C_SignEncryptUpdate,
    C_DecryptVerifyUpdate,
    C_GenerateKey,
    C_GenerateKeyPair,
    C_WrapKey,
    C_UnwrapKey,
    C_DeriveKey,
    C_SeedRandom,
    C_GenerateRandom,
    C_GetFunctionStatus,
    C_CancelFunction,
    C_WaitForSlotEvent,
};

// Has a version of its own, separate from the 2.40 above, and is positional as well.
// C_EX_GetFunctionListExtended is not in it: callers reach the table through that exported symbol.
static CK_FUNCTION_LIST_EXTENDED gFunctionListExtended = {
    {1, 0},
    C_EX_GetTokenInfoExtended,
    C_EX_InitToken,
    C_EX_SlotManage,
    C_EX_TokenManage,
};

// Needs neither guard nor gate: it only stores the address of a static table and can't throw. So
// it works before C_Initialize, as Cryptoki requires, and also in a child forked while a call was
// inside.
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    // Checked here because no implementation stands behind this call to do it.
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &gFunctionList;
    return CKR_OK;
}

// The same for the vendor table. The caller gets a pointer to the module's own static table, not a
// copy, and must not free it.
CK_RV C_EX_GetFunctionListExtended(CK_FUNCTION_LIST_EXTENDED_PTR_PTR list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &gFunctionListExtended;
    return CKR_OK;
}

}  // extern "C"
#pragma GCC visibility pop
