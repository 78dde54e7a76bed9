// Which attributes an object of each class may carry, and who may set the
// ones that record how a key was made or that vouch for an object. What does
// not belong to an object is refused, never stored, so nothing a client makes
// up can pass for what the workstation wrote.
#pragma once

#include "platform/vlpkcs11ext/attributes.h"

namespace vlp11 {

// Who is writing: nobody logged in, the user, or the security officer.
enum class Writer { Public, User, SecurityOfficer };

// CKR_ATTRIBUTE_TYPE_INVALID for a type no object of the module has;
// CKR_TEMPLATE_INCONSISTENT for a known type that objects of `cls` do not have.
CK_RV checkAttributesBelong(CK_OBJECT_CLASS cls, const Attributes &attrs);

// Key generation and derivation record CKA_LOCAL, CKA_ALWAYS_SENSITIVE,
// CKA_NEVER_EXTRACTABLE and CKA_KEY_GEN_MECHANISM themselves: a template that
// gives one gets CKR_ATTRIBUTE_READ_ONLY.
CK_RV checkNoGenerationRecords(const Attributes &tmpl);

// The marks that vouch for a new object. CKA_TRUSTED, CKA_VL_TRUSTED_STORAGE
// and CKA_VL_BANK_OBJECT may be TRUE only for the security officer;
// CKA_VL_VENDOR_OBJECT also for the user when the object is a key generated
// on the token (`keyGeneration`), as the workstation's key pairs are.
// Otherwise CKR_ATTRIBUTE_READ_ONLY.
CK_RV checkVouchingMarks(const Attributes &tmpl, Writer writer, bool keyGeneration);

// C_SetAttributeValue's rules for `changes` to `object`: attributes of the
// object's class only; what fixes the object's identity, its key's protection
// or its origin never changes; CKA_TRUSTED becomes TRUE only by the security
// officer; an export flag never turns from FALSE to TRUE.
CK_RV checkChanges(const Attributes &object, const Attributes &changes, Writer writer);

}  // namespace vlp11
