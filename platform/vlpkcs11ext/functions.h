// The module's implementations of the Cryptoki and vendor functions. The
// exported C_* symbols (function_lists.cpp) call these and turn anything
// thrown into a return value.
#pragma once

#include "platform/vlpkcs11ext/vlpkcs11ext.h"

namespace vlp11 {

// Called with no gate held and no fork test made: it has to ask forkedWhileBusy() itself and enter
// the gate for the work that needs it.
CK_RV initialize(CK_VOID_PTR args);
// Called after the fork test but outside the gate, so it enters by itself where it touches shared
// state.
CK_RV finalize(CK_VOID_PTR reserved);
// From here on the functions run inside the gate for the whole call, except waitForSlotEvent.
CK_RV getInfo(CK_INFO_PTR info);
CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count);
CK_RV getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info);
CK_RV getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info);
CK_RV getMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
CK_RV getMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info);
// Runs outside the gate since it may block; it may be inside only for its short looks at the bus.
CK_RV waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved);
CK_RV initPin(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pin, CK_ULONG len);
// PINs come with explicit lengths; Cryptoki does not end them with a zero byte.
CK_RV setPin(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin, CK_ULONG newLen);

CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR out);
CK_RV closeSession(CK_SESSION_HANDLE h);
CK_RV closeAllSessions(CK_SLOT_ID slot);
CK_RV getSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info);
CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE who, CK_UTF8CHAR_PTR pin, CK_ULONG len);
CK_RV logout(CK_SESSION_HANDLE h);

// The template is an array of count entries; out receives the new object's handle.
CK_RV createObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_OBJECT_HANDLE_PTR out);
CK_RV destroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object);
CK_RV getObjectSize(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ULONG_PTR size);
CK_RV getAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count);
CK_RV setAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count);
// Starts the search that findObjects continues, at most max handles a call, and findObjectsFinal
// ends.
CK_RV findObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count);
CK_RV findObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR count);
CK_RV findObjectsFinal(CK_SESSION_HANDLE h);

CK_RV digestInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism);
// The one-call form of digestUpdate followed by digestFinal.
CK_RV digest(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR out, CK_ULONG_PTR outLen);
CK_RV digestUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len);
CK_RV digestFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR outLen);
CK_RV signInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
// sigLen is a pointer because the length is also reported back; verify takes it by value.
CK_RV sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen);
CK_RV signUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len);
CK_RV signFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen);
CK_RV verifyInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
CK_RV verify(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG sigLen);
CK_RV verifyUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len);
CK_RV verifyFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR sig, CK_ULONG sigLen);
// Public template and handle come before the private ones, in types the compiler can't tell apart.
CK_RV generateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR pubTmpl, CK_ULONG pubCount,
                      CK_ATTRIBUTE_PTR privTmpl, CK_ULONG privCount, CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR priv);
// base is the existing private key's handle; the other party's data travels in the mechanism's
// parameter.
CK_RV deriveKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE base, CK_ATTRIBUTE_PTR tmpl,
                CK_ULONG count, CK_OBJECT_HANDLE_PTR out);
CK_RV seedRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR seed, CK_ULONG len);
CK_RV generateRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG len);

CK_RV exGetTokenInfoExtended(CK_SLOT_ID slot, CK_VL_TOKEN_INFO_EXTENDED *info);
// Backs C_EX_InitToken only; the standard C_InitToken is refused without coming here.
CK_RV exInitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG len, CK_VL_TOKEN_INIT_PARAMS *params);
CK_RV exSlotManage(CK_SLOT_ID slot, CK_ULONG mode, CK_VOID_PTR value);
// Takes a session, where exSlotManage takes a slot.
CK_RV exTokenManage(CK_SESSION_HANDLE h, CK_ULONG mode, CK_VOID_PTR value);

}  // namespace vlp11
