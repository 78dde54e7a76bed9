// Objects: creation, attributes and search.
#include "platform/vlpkcs11ext/functions.h"
#include "platform/vlpkcs11ext/object_access.h"

namespace vlp11 {

// Creates, changes, reads, destroys and searches for the objects a session can see. Each call
// starts with beginSessionCall, which fills the SessionCall that the later checks and lookups use.
// Session objects live in the runtime's sessionObjects map and are changed under its mutex, while
// token objects are changed through memory(). A search is kept in the session itself:
// findObjectsInit stores the matching handles, findObjects hands them out in batches, and
// findObjectsFinal must clear them before another search can begin.
CK_RV createObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_OBJECT_HANDLE_PTR out) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!out) return CKR_ARGUMENTS_BAD;
    Attributes attrs;
    if (CK_RV rv = Attributes::fromTemplate(tmpl, count, attrs)) return rv;
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_CreateObject")) return rv;
    auto cls = attrs.ulong(CKA_CLASS);
    if (!cls) return CKR_TEMPLATE_INCOMPLETE;
    switch (*cls) {
    case CKO_DATA:
        break;
    case CKO_CERTIFICATE:
        if (!attrs.has(CKA_VALUE) || !attrs.has(CKA_CERTIFICATE_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
        break;
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
    case CKO_SECRET_KEY:
        // Keys are made on the token (C_GenerateKeyPair, C_DeriveKey), never
        // imported: a template for one is one this token cannot take.
        return CKR_TEMPLATE_INCONSISTENT;
    default:
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    // This check and the next see only what the caller supplied, because the defaults are added
    // after them.
    if (CK_RV rv = checkAttributesBelong(*cls, attrs)) return rv;
    if (CK_RV rv = checkVouchingMarks(attrs, writerOf(call), false)) return rv;
    // A caller's own values stand. A template that names none of the three gives a public,
    // modifiable session object (0, 0, 1).
    attrs.setIfAbsent(CKA_TOKEN, Bytes{0});
    attrs.setIfAbsent(CKA_PRIVATE, Bytes{0});
    attrs.setIfAbsent(CKA_MODIFIABLE, Bytes{1});
    // Must follow the defaults, so that the decision is made on the attributes that will be
    // stored.
    if (CK_RV rv = mayWrite(call, attrs)) return rv;
    *out = storeObject(call, attrs);
    return CKR_OK;
}

CK_RV destroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_DestroyObject")) return rv;
    auto obj = visibleObject(call, object);
    if (!obj || obj->kind == ObjectRef::Kind::Feature) return CKR_OBJECT_HANDLE_INVALID;
    // Session objects are settled here, so the read-write and login checks below do not apply to
    // them. If another thread erased the object after the lookup, the erase does nothing and the
    // call still succeeds.
    if (obj->kind == ObjectRef::Kind::Session) {
        std::lock_guard<std::mutex> lock(call.rt->mutex);
        call.rt->sessionObjects.erase(object);
        return CKR_OK;
    }
    if (!call.session->readWrite) return CKR_SESSION_READ_ONLY;
    if (obj->attrs.flag(CKA_PRIVATE, false) && !call.userLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    return call.rt->memory().destroyObject(call.token.serial, object) ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
}

// The size reported is the length of the object's serialised attributes.
CK_RV getObjectSize(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!size) return CKR_ARGUMENTS_BAD;
    auto obj = visibleObject(call, object);
    if (!obj) return CKR_OBJECT_HANDLE_INVALID;
    Bytes blob = obj->attrs.serialise();
    *size = blob.size();
    // The buffer holds a copy of the attribute values, so it is wiped before its memory is
    // released.
    wipe(blob);
    return CKR_OK;
}

// Unlike destroyObject and setAttributeValue, this accepts Feature objects, which can be read but
// not changed.
CK_RV getAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_GetAttributeValue")) return rv;
    auto obj = visibleObject(call, object);
    if (!obj) return CKR_OBJECT_HANDLE_INVALID;
    return readAttributes(obj->attrs, tmpl, count);
}

CK_RV setAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    Attributes changes;
    if (CK_RV rv = Attributes::fromTemplate(tmpl, count, changes)) return rv;
    auto obj = visibleObject(call, object);
    if (!obj || obj->kind == ObjectRef::Kind::Feature) return CKR_OBJECT_HANDLE_INVALID;
    // Checked and changed as the object stands at the write, in one step.
    const Writer writer = writerOf(call);
    auto change = [&](Attributes &current) -> CK_RV {
        if (!current.flag(CKA_MODIFIABLE, true)) return CKR_ATTRIBUTE_READ_ONLY;
        // Both checks come before the first set, so a refused change alters nothing. mayWrite
        // judges the object as stored, not as it would become.
        if (CK_RV rv = checkChanges(current, changes, writer)) return rv;
        if (CK_RV rv = mayWrite(call, current)) return rv;
        for (const auto &a : changes.items()) current.set(a.type, a.value);
        return CKR_OK;
    };
    if (obj->kind == ObjectRef::Kind::Token) return call.rt->memory().changeObject(call.token.serial, object, change);
    std::lock_guard<std::mutex> lock(call.rt->mutex);
    auto it = call.rt->sessionObjects.find(object);
    // The object may have been destroyed between visibleObject and taking the lock, so it is
    // looked up again.
    if (it == call.rt->sessionObjects.end()) return CKR_OBJECT_HANDLE_INVALID;
    // The change is made on a copy, which replaces the stored attributes only once it has
    // succeeded.
    Attributes updated = it->second.attrs;
    if (CK_RV rv = change(updated)) return rv;
    it->second.attrs = std::move(updated);
    return CKR_OK;
}

// Matches are collected once, here: an object created later is not found by this search, and a
// handle already collected may be of an object destroyed since.
CK_RV findObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    // A search that has handed out its last handle still counts as active until findObjectsFinal.
    if (call.session->find) return CKR_OPERATION_ACTIVE;
    Attributes wanted;
    if (CK_RV rv = Attributes::fromTemplate(tmpl, count, wanted)) return rv;
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_FindObjectsInit")) return rv;
    FindState state;
    for (const auto &obj : visibleObjects(call))
        if (matchesSearch(obj.attrs, wanted)) state.handles.push_back(obj.handle);
    call.session->find = std::move(state);
    return CKR_OK;
}

CK_RV findObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR count) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!count || (!out && max)) return CKR_ARGUMENTS_BAD;
    if (!call.session->find) return CKR_OPERATION_NOT_INITIALIZED;
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_FindObjects")) return rv;
    FindState &f = *call.session->find;
    // With five matches and max 3, successive calls return 3, 2 and then 0 handles. A count of 0
    // for a nonzero max means the search is exhausted.
    CK_ULONG n = 0;
    while (n < max && f.next < f.handles.size()) out[n++] = f.handles[f.next++];
    *count = n;
    return CKR_OK;
}

CK_RV findObjectsFinal(CK_SESSION_HANDLE h) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!call.session->find) return CKR_OPERATION_NOT_INITIALIZED;
    call.session->find.reset();
    return CKR_OK;
}

}  // namespace vlp11
