// What a session sees: the token's stored objects, its two hardware-feature
// objects (made up on every read, so their values are always current) and
// the session objects of this process. Private objects stay hidden until the
// user has logged in.
#pragma once

#include "platform/vlpkcs11ext/attribute_rules.h"
#include "platform/vlpkcs11ext/module_runtime.h"

#include <optional>
#include <vector>

namespace vlp11 {

struct ObjectRef {
    CK_OBJECT_HANDLE handle;
    Attributes attrs;
    enum class Kind { Token, Feature, Session } kind;
};

// Every object the session may see, in handle order within each kind.
std::vector<ObjectRef> visibleObjects(SessionCall &call);
// One object by handle, if the session may see it.
std::optional<ObjectRef> visibleObject(SessionCall &call, CK_OBJECT_HANDLE handle);
// The rules for writing an object with these attributes: a read/write
// session for token objects, the user logged in for private ones.
CK_RV mayWrite(const SessionCall &call, const Attributes &attrs);
// Who writes through this call: the role logged in to the token, if any.
Writer writerOf(const SessionCall &call);
// Stores a new object (token or session object by its CKA_TOKEN) and returns its handle.
CK_OBJECT_HANDLE storeObject(SessionCall &call, const Attributes &attrs);
// Stores new objects that belong together (a key pair): the token objects
// in one transaction, so that a failure leaves none of them behind. Their
// handles, in the order given.
std::vector<CK_OBJECT_HANDLE> storeObjects(SessionCall &call, const std::vector<const Attributes *> &objects);

}  // namespace vlp11
