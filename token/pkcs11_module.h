#pragma once
// The application's door to the token library: its two function lists, taken
// once and kept for the life of the process, initialisation and
// finalisation, sessions handed to the engine, user login and object search.
// Library failures throw Pkcs11Exception with the call's name and result; a
// failed hand-over to the engine throws EngineException.
#include "engine/vl_engine_p11.h"
#include "platform/vlpkcs11ext/vlpkcs11ext.h"

#include <string>
#include <vector>

// Set by initializePkcs11, never cleared; every standard call goes through
// functionList, every vendor call through functionListExtended.
extern CK_FUNCTION_LIST_PTR functionList;
extern CK_FUNCTION_LIST_EXTENDED_PTR functionListExtended;

// Takes both lists and initialises the library for operating-system locking
// (the library is then called from many threads). Main thread only.
void initializePkcs11();
// C_Finalize when the lists were taken. Main thread only.
void finalizePkcs11();

// Opens a read/write session on the slot and wraps it for the engine, which
// closes it when the last holder (the token or a key made from it) lets go.
// On failure nothing stays open.
void openSession(CK_SLOT_ID slot, CK_SESSION_HANDLE &session, vl_eng_p11_session *&engineSession);
// Drops the caller's engine reference and clears both; never throws.
void releaseSession(CK_SESSION_HANDLE &session, vl_eng_p11_session *&engineSession) noexcept;

// 0 when the user is logged in (also when already logged in);
// CKR_PIN_INCORRECT or CKR_PIN_LOCKED as returned; throws for anything else.
CK_RV loginUser(CK_SESSION_HANDLE session, const std::string &pin);

// At most maxCount handles of the objects matching the template. Ask for 2 to
// tell "exactly one" from "several".
std::vector<CK_OBJECT_HANDLE> findObjects(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> attributes,
                                          CK_ULONG maxCount);
