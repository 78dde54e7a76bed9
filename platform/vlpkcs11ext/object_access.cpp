/*
 * Decides which objects a session call may see or write, and stores new ones. Objects come from
 * three sources: the token's memory, the runtime's map of session objects, and feature objects
 * built afresh from the token record. The handle's range tells which source to ask. The functions
 * rely on a call filled by beginSessionCall, because they read its token, login and session. The
 * runtime's mutex is taken only around the session-object map, after any work on the token's
 * memory.
 */
#include "platform/vlpkcs11ext/object_access.h"

namespace vlp11 {

namespace {

// An object without CKA_PRIVATE counts as public. A security officer's login does not open private
// objects, only a user's does.
bool mayRead(const SessionCall &call, const Attributes &attrs) {
    return !attrs.flag(CKA_PRIVATE, false) || call.userLoggedIn();
}

// Every key has an ID, empty unless one was given, also a key stored
// without one.
Attributes withDefaults(Attributes attrs) {
    const auto cls = attrs.ulong(CKA_CLASS);
    if (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY || cls == CKO_SECRET_KEY) attrs.setIfAbsent(CKA_ID, {});
    return attrs;
}

std::vector<ObjectRef> featureObjects(const TokenRecord &token) {
    std::vector<ObjectRef> out;
    Attributes model;
    model.setUlong(CKA_CLASS, CKO_HW_FEATURE);
    model.setUlong(CKA_HW_FEATURE_TYPE, CKH_VL_TOKEN_MODEL);
    model.setBool(CKA_TOKEN, true);
    model.setBool(CKA_PRIVATE, false);
    model.setBool(CKA_VL_MODEL_FAMILY, token.supportedModel);
    model.setUlong(CKA_VL_MODEL_REVISION, token.supportedModel ? 1 : 0);
    // Two handles are set aside per slot: slot 3 gives 0x7F000006 here and 0x7F000007 for the
    // firmware check below.
    out.push_back({kFeatureObjectBase + token.slot * 2, std::move(model), ObjectRef::Kind::Feature});
    if (token.firmwareCheck != tokenbus::FirmwareCheck::Missing) {
        Attributes check;
        check.setUlong(CKA_CLASS, CKO_HW_FEATURE);
        check.setUlong(CKA_HW_FEATURE_TYPE, CKH_VL_FIRMWARE_CHECK);
        check.setBool(CKA_TOKEN, true);
        check.setBool(CKA_PRIVATE, false);
        check.setUlong(CKA_VL_FIRMWARE_STATUS, token.firmwareStatus(tokenbus::nowMs()));
        out.push_back({kFeatureObjectBase + token.slot * 2 + 1, std::move(check), ObjectRef::Kind::Feature});
    }
    return out;
}

}  // namespace

std::vector<ObjectRef> visibleObjects(SessionCall &call) {
    std::vector<ObjectRef> out;
    for (auto &[handle, attrs] : call.rt->memory().objects(call.token.serial))
        if (mayRead(call, attrs)) out.push_back({handle, withDefaults(std::move(attrs)), ObjectRef::Kind::Token});
    for (auto &f : featureObjects(call.token)) out.push_back(std::move(f));
    std::lock_guard<std::mutex> lock(call.rt->mutex);
    for (const auto &[handle, obj] : call.rt->sessionObjects)
        if (obj.serial == call.token.serial && mayRead(call, obj.attrs))
            out.push_back({handle, withDefaults(obj.attrs), ObjectRef::Kind::Session});
    return out;
}

std::optional<ObjectRef> visibleObject(SessionCall &call, CK_OBJECT_HANDLE handle) {
    std::optional<ObjectRef> found;
    // The higher range must be tested first, since a feature handle such as 0x7F000006 is also
    // above kSessionObjectBase.
    if (handle >= kFeatureObjectBase) {
        for (auto &f : featureObjects(call.token))
            if (f.handle == handle) found = std::move(f);
    } else if (handle >= kSessionObjectBase) {
        std::lock_guard<std::mutex> lock(call.rt->mutex);
        auto it = call.rt->sessionObjects.find(handle);
        // The owner session is not compared: a session object is visible to every session of this
        // process on the same token.
        if (it != call.rt->sessionObjects.end() && it->second.serial == call.token.serial)
            found = ObjectRef{handle, withDefaults(it->second.attrs), ObjectRef::Kind::Session};
    } else if (auto attrs = call.rt->memory().object(call.token.serial, handle)) {
        found = ObjectRef{handle, withDefaults(std::move(*attrs)), ObjectRef::Kind::Token};
    }
    // A private object gives the same answer as an unknown handle, so the caller cannot tell the
    // two apart.
    if (found && !mayRead(call, found->attrs)) return std::nullopt;
    return found;
}

CK_RV mayWrite(const SessionCall &call, const Attributes &attrs) {
    // Only token objects need a read-write session; a session object can be written from a
    // read-only one.
    if (attrs.flag(CKA_TOKEN, false) && !call.session->readWrite) return CKR_SESSION_READ_ONLY;
    if (attrs.flag(CKA_PRIVATE, false) && !call.userLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

Writer writerOf(const SessionCall &call) {
    if (call.soLoggedIn()) return Writer::SecurityOfficer;
    return call.userLoggedIn() ? Writer::User : Writer::Public;
}

CK_OBJECT_HANDLE storeObject(SessionCall &call, const Attributes &attrs) { return storeObjects(call, {&attrs}).front(); }

std::vector<CK_OBJECT_HANDLE> storeObjects(SessionCall &call, const std::vector<const Attributes *> &objects) {
    std::vector<const Attributes *> onToken;
    for (const Attributes *attrs : objects)
        if (attrs->flag(CKA_TOKEN, false)) onToken.push_back(attrs);
    std::vector<CK_OBJECT_HANDLE> tokenHandles;
    // Done before the runtime's mutex is taken, because the bus's write lock must never be
    // acquired under it.
    if (!onToken.empty()) tokenHandles = call.rt->memory().createObjects(call.token.serial, onToken);
    std::vector<CK_OBJECT_HANDLE> handles;
    std::lock_guard<std::mutex> lock(call.rt->mutex);
    // Handles go back in the order of the input: for token, session, token with tokenHandles {5,
    // 6}, the result is 5, a new session handle, 6. This needs one handle per token object, in
    // order.
    auto nextOnToken = tokenHandles.begin();
    for (const Attributes *attrs : objects) {
        if (attrs->flag(CKA_TOKEN, false)) {
            handles.push_back(*nextOnToken++);
            continue;
        }
        const CK_OBJECT_HANDLE handle = call.rt->nextSessionObject++;
        // The owner's handle is what lets dropSessionLocked erase the object together with its
        // session.
        call.rt->sessionObjects[handle] = SessionObject{call.session->handle, call.token.serial, *attrs};
        handles.push_back(handle);
    }
    return handles;
}

}  // namespace vlp11
