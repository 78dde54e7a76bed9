/*
 * Loads the token library's function lists, starts and stops the library, and wraps the session,
 * login and search calls. initializePkcs11 must succeed before the other calls, which use
 * functionList without checking it; only finalizePkcs11 tests it for null. A nonzero CK_RV is a
 * failure, which is why results are tested directly in the if conditions.
 */
#include "token/pkcs11_module.h"

#include "services/action_log.h"
#include "token/exceptions.h"
#include "token/scope_guard.h"

CK_FUNCTION_LIST_PTR functionList = nullptr;
CK_FUNCTION_LIST_EXTENDED_PTR functionListExtended = nullptr;

void initializePkcs11()
{
    ActionLog::instance().append("Инициализация Pkcs11...");
    if (CK_RV rv = C_GetFunctionList(&functionList))
        throw Pkcs11Exception(rv, "C_GetFunctionList");
    if (CK_RV rv = C_EX_GetFunctionListExtended(&functionListExtended))
        throw Pkcs11Exception(rv, "C_EX_GetFunctionListExtended");
    // The mutex callbacks stay null; together with CKF_OS_LOCKING_OK this tells the library to use
    // the system's own locks.
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    if (CK_RV rv = functionList->C_Initialize(&args))
        throw Pkcs11Exception(rv, "C_Initialize");
    ActionLog::instance().append("OK");
}

void finalizePkcs11()
{
    ActionLog::instance().append("Финализация Pkcs11...");
    if (functionList != nullptr) {
        if (CK_RV rv = functionList->C_Finalize(nullptr))
            throw Pkcs11Exception(rv, "C_Finalize");
    }
    ActionLog::instance().append("OK");
}

void openSession(CK_SLOT_ID slot, CK_SESSION_HANDLE &session, vl_eng_p11_session *&engineSession)
{
    if (CK_RV rv = functionList->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                               &session))
        throw Pkcs11Exception(rv, "C_OpenSession");
    // Covers the gap between opening the session and the engine taking it over. The handle is
    // zeroed so that the caller is not left with a closed one.
    auto closeOnFailure = onScopeFailure([&session] {
        CK_RV rv = functionList->C_CloseSession(session);
        session = 0;
        if (rv != CKR_OK)
            throw Pkcs11Exception(rv, "C_CloseSession");
    });
    vl_eng_p11_session *wrapped = vl_eng_p11_session_wrap(functionList, session, 1, nullptr);
    if (wrapped == nullptr)
        throw EngineException("vl_eng_p11_session_wrap");
    engineSession = wrapped;
    // From here the engine closes the session; closing it here as well would pull it from under
    // the wrapper. engineSession is set only on this path.
    closeOnFailure.dismiss();
}

// Does not call C_CloseSession, because a key made from the session may still be using it.
// Clearing the pointer makes a second call harmless.
void releaseSession(CK_SESSION_HANDLE &session, vl_eng_p11_session *&engineSession) noexcept
{
    if (engineSession != nullptr)
        vl_eng_p11_session_free(engineSession);
    engineSession = nullptr;
    session = 0;
}

// Login state is shared by the application's sessions on a token, so "already logged in" is normal
// for a second session. CKR_OK therefore does not prove that this PIN was the one accepted.
CK_RV loginUser(CK_SESSION_HANDLE session, const std::string &pin)
{
    CK_RV rv = functionList->C_Login(session, CKU_USER,
                                     reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.data())),
                                     static_cast<CK_ULONG>(pin.size()));
    switch (rv) {
    case CKR_OK:
    case CKR_USER_ALREADY_LOGGED_IN:
    case CKR_USER_ANOTHER_ALREADY_LOGGED_IN:
        return CKR_OK;
    case CKR_PIN_INCORRECT:
    case CKR_PIN_LOCKED:
        return rv;
    default:
        throw Pkcs11Exception(rv, "C_Login");
    }
}

// The attributes are copied, but their value pointers still lead to the caller's buffers, which
// must live through the call. An empty template matches every visible object.
std::vector<CK_OBJECT_HANDLE> findObjects(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> attributes,
                                          CK_ULONG maxCount)
{
    if (CK_RV rv = functionList->C_FindObjectsInit(session, attributes.data(),
                                                   static_cast<CK_ULONG>(attributes.size())))
        throw Pkcs11Exception(rv, "C_FindObjectsInit");
    // From here the search must be ended whatever happens, or the session
    // refuses every later search with CKR_OPERATION_ACTIVE.
    auto finalOnFailure = onScopeFailure([session] {
        if (CK_RV rv = functionList->C_FindObjectsFinal(session))
            throw Pkcs11Exception(rv, "C_FindObjectsFinal");
    });
    std::vector<CK_OBJECT_HANDLE> found(maxCount);
    CK_ULONG count = 0;
    if (CK_RV rv = functionList->C_FindObjects(session, found.data(), maxCount, &count))
        throw Pkcs11Exception(rv, "C_FindObjects");
    // With maxCount 2 and one match, the list shrinks from 2 to 1. Further matches beyond maxCount
    // are not fetched.
    found.resize(count < maxCount ? count : maxCount);
    // Dismissed before the regular C_FindObjectsFinal, so a failure of that call does not end the
    // search a second time.
    finalOnFailure.dismiss();
    if (CK_RV rv = functionList->C_FindObjectsFinal(session))
        throw Pkcs11Exception(rv, "C_FindObjectsFinal");
    return found;
}
