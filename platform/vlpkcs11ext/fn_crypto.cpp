// Digests, signatures, key generation, VKO derivation and random numbers.
#include "platform/vlpkcs11ext/functions.h"
#include "platform/vlpkcs11ext/object_access.h"

#include <cstring>

namespace vlp11 {

namespace {

// Private key material only ever lives in these buffers, wiped on the way out.
struct Secret {
    Bytes bytes;
    ~Secret() { wipe(bytes); }
};

// Empty when the parameter set is missing or unknown, or when the key type does not agree with the
// curve. A missing key type counts as disagreement, since an empty optional equals no value.
std::optional<Curve> keyCurve(const Attributes &key) {
    const Attribute *params = key.find(CKA_GOSTR3410_PARAMS);
    if (!params) return std::nullopt;
    auto curve = curveForParamset(params->value);
    if (!curve || key.ulong(CKA_KEY_TYPE) != curve->keyType) return std::nullopt;
    return curve;
}

// CKR_OK when the object is a key of the class the operation needs. A key of
// the other half of the pair cannot do the operation; anything else is no key
// for it at all.
CK_RV keyClassResult(const std::optional<ObjectRef> &key, CK_OBJECT_CLASS wanted) {
    if (!key) return CKR_KEY_HANDLE_INVALID;
    const auto cls = key->attrs.ulong(CKA_CLASS);
    if (cls == wanted) return CKR_OK;
    if (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (cls == CKO_SECRET_KEY) return CKR_KEY_TYPE_INCONSISTENT;
    return CKR_KEY_HANDLE_INVALID;
}

// Shared start of signing and verifying: the caller picks the key class, the permission flag and
// the session slot. The slot is filled only after every check has passed, so a refused start
// leaves no operation behind and a running one undisturbed.
CK_RV keyOperationInit(SessionCall &call, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS cls,
                       CK_ATTRIBUTE_TYPE permission, std::optional<KeyOperation> &slot) {
    if (!mechanism) return CKR_ARGUMENTS_BAD;
    if (slot) return CKR_OPERATION_ACTIVE;
    if (mechanism->mechanism != CKM_GOSTR3410 && mechanism->mechanism != CKM_GOSTR3410_512) return CKR_MECHANISM_INVALID;
    if (mechanism->ulParameterLen) return CKR_MECHANISM_PARAM_INVALID;
    auto key = visibleObject(call, handle);
    if (CK_RV rv = keyClassResult(key, cls)) return rv;
    auto curve = keyCurve(key->attrs);
    if (!curve) return CKR_KEY_TYPE_INCONSISTENT;
    // The mechanism is tied to the key size: a 64-byte key needs CKM_GOSTR3410_512 and a 32-byte
    // one CKM_GOSTR3410, so a 256-bit key offered with the 512 mechanism is refused.
    const CK_MECHANISM_TYPE expected = curve->keySize == 64 ? CKM_GOSTR3410_512 : CKM_GOSTR3410;
    if (mechanism->mechanism != expected) return CKR_KEY_TYPE_INCONSISTENT;
    // A key that does not carry the permission flag counts as allowed; only an explicit FALSE
    // refuses.
    if (!key->attrs.flag(permission, true)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    // The key's attributes stay with the operation: sign and verify take the curve and the key
    // value from here and do not look the handle up again.
    slot = KeyOperation{mechanism->mechanism, std::move(key->attrs)};
    return CKR_OK;
}

// The derivation parameters of either VKO mechanism.
struct VkoInput {
    int hashType;
    Bytes peer, ukm;
};

// Reads byte by byte, so the pointer needs no alignment; the caller must have made sure that four
// bytes are there.
std::uint32_t le32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Checks only the framing and copies the peer key and UKM out of the caller's memory. Their right
// sizes depend on the curve, so deriveKey checks those once it has the base key.
CK_RV parseVko(const CK_MECHANISM &m, VkoInput &in) {
    if (m.mechanism == CKM_GOSTR3410_DERIVE) {
        if (!m.pParameter || m.ulParameterLen != sizeof(CK_GOSTR3410_DERIVE_PARAMS)) return CKR_MECHANISM_PARAM_INVALID;
        const auto *p = static_cast<const CK_GOSTR3410_DERIVE_PARAMS *>(m.pParameter);
        if (p->kdf != CKD_NULL || !p->pPublicData || !p->pUKM || !p->ulUKMLen) return CKR_MECHANISM_PARAM_INVALID;
        in.hashType = 0;  // GOST R 34.11-94, as VKO of 2001 keys is defined
        in.peer.assign(p->pPublicData, p->pPublicData + p->ulPublicDataLen);
        in.ukm.assign(p->pUKM, p->pUKM + p->ulUKMLen);
        return CKR_OK;
    }
    if (m.mechanism == CKM_GOSTR3410_12_DERIVE) {
        // kdf || peer length || peer || UKM length || UKM, lengths 32-bit little-endian.
        const auto *p = static_cast<const std::uint8_t *>(m.pParameter);
        const std::size_t n = m.ulParameterLen;
        if (!p || n < 12 || le32(p) != CKD_NULL) return CKR_MECHANISM_PARAM_INVALID;
        const std::size_t peerLen = le32(p + 4);
        // Must come before the UKM length is read at 8 + peerLen, which it keeps inside the
        // buffer. With n = 84 and a 64-byte peer, 64 <= 72 passes, the UKM length is read at
        // offset 72, and an 8-byte UKM fills offsets 76 to 83.
        if (peerLen > n - 12) return CKR_MECHANISM_PARAM_INVALID;
        const std::size_t ukmLen = le32(p + 8 + peerLen);
        if (ukmLen == 0 || 12 + peerLen + ukmLen != n) return CKR_MECHANISM_PARAM_INVALID;
        in.hashType = 1;  // GOST R 34.11-2012, 256 bits
        in.peer.assign(p + 8, p + 8 + peerLen);
        in.ukm.assign(p + 12 + peerLen, p + n);
        return CKR_OK;
    }
    return CKR_MECHANISM_INVALID;
}

// The digest of what the operation has taken and of `data`, with the
// size-query and short-buffer rules; every other answer ends the operation.
CK_RV finishDigest(SessionCall &call, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    if ((!data && len) || !outLen) {
        call.session->digest.reset();
        return CKR_ARGUMENTS_BAD;
    }
    const CK_ULONG size = call.session->digest->size();
    // A size query returns before the data is hashed, so a second C_Digest call with the same data
    // counts it once. The short-buffer answer below works the same way.
    if (!out) {
        *outLen = size;
        return CKR_OK;
    }
    if (*outLen < size) {
        *outLen = size;
        return CKR_BUFFER_TOO_SMALL;
    }
    // The digest is taken out of the session before the last bytes are hashed, so the operation is
    // over once the result is being made.
    auto d = std::move(call.session->digest);
    d->update(data, len);
    Bytes value = d->finish();
    std::memcpy(out, value.data(), value.size());
    *outLen = value.size();
    return CKR_OK;
}

// The GOST signature mechanisms are single-part. Their multi-part steps are
// not supported, and, failing as they do, end the operation the session has
// begun, as any failed step of an operation does.
CK_RV multiPartSigningNotSupported(CK_SESSION_HANDLE h, std::optional<KeyOperation> Session::*operation) {
    // The member pointer picks the slot, sign or verify. Clearing an empty slot does nothing, so a
    // session with no operation gets the same answer.
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    ((*call.session).*operation).reset();
    return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace

CK_RV digestInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!mechanism) return CKR_ARGUMENTS_BAD;
    // A running digest survives a refused second start; a new one goes into the session only once
    // the mechanism has proved to be supported.
    if (call.session->digest) return CKR_OPERATION_ACTIVE;
    if (mechanism->ulParameterLen) return CKR_MECHANISM_PARAM_INVALID;
    auto d = call.rt->crypto().digest(mechanism->mechanism);
    if (!d) return CKR_MECHANISM_INVALID;
    call.session->digest = std::move(d);
    call.session->digestInParts = false;
    return CKR_OK;
}

CK_RV digest(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!call.session->digest) return CKR_OPERATION_NOT_INITIALIZED;
    // C_Digest is a digest in one piece: it finishes none begun in parts,
    // and like any answer but a size it ends the operation.
    if (call.session->digestInParts) {
        call.session->digest.reset();
        return CKR_OPERATION_ACTIVE;
    }
    return finishDigest(call, data, len, out, outLen);
}

CK_RV digestUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!call.session->digest) return CKR_OPERATION_NOT_INITIALIZED;
    if (!data && len) {
        call.session->digest.reset();
        return CKR_ARGUMENTS_BAD;
    }
    call.session->digest->update(data, len);
    // Set even for an empty piece: from here on only digestFinal can give the result, while a call
    // to digest is refused and drops what was hashed.
    call.session->digestInParts = true;
    return CKR_OK;
}

CK_RV digestFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!call.session->digest) return CKR_OPERATION_NOT_INITIALIZED;
    return finishDigest(call, nullptr, 0, out, outLen);
}

CK_RV signInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    // Asked before the slot is looked at, so an injected failure neither starts an operation nor
    // ends a running one.
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_SignInit")) return rv;
    return keyOperationInit(call, mechanism, key, CKO_PRIVATE_KEY, CKA_SIGN, call.session->sign);
}

// Signs a ready-made digest in one call. Once an operation is found, a size query or a short
// buffer leaves it running for a second call; every other answer, error or signature, ends it.
CK_RV sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!call.session->sign) return CKR_OPERATION_NOT_INITIALIZED;
    // Used below without a test for empty: keyOperationInit accepted these same attributes only
    // after keyCurve gave a curve for them.
    auto curve = keyCurve(call.session->sign->key);
    CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_Sign");
    if (!rv && (!data || !sigLen)) rv = CKR_ARGUMENTS_BAD;
    // The input must be exactly as long as the key, for a size query too. A 32-byte curve takes 32
    // bytes and gives a 64-byte signature; a 64-byte curve takes 64 and gives 128.
    if (!rv && len != curve->keySize) rv = CKR_DATA_LEN_RANGE;
    if (rv) {
        call.session->sign.reset();
        return rv;
    }
    const CK_ULONG size = curve->keySize * 2;
    if (!sig) {
        *sigLen = size;
        return CKR_OK;
    }
    if (*sigLen < size) {
        *sigLen = size;
        return CKR_BUFFER_TOO_SMALL;
    }
    auto op = std::move(*call.session->sign);
    // Moving from an optional leaves it engaged, so without this reset the session would still
    // seem to have a signature in progress, with an emptied key.
    call.session->sign.reset();
    const Attribute *value = op.key.find(CKA_VALUE);
    if (!value) return CKR_KEY_HANDLE_INVALID;
    Secret priv{value->value};
    Bytes out;
    rv = call.rt->crypto().sign(*curve, priv.bytes, data, len, out);
    if (rv) return rv;
    std::memcpy(sig, out.data(), out.size());
    *sigLen = out.size();
    return CKR_OK;
}

CK_RV signUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG) { return multiPartSigningNotSupported(h, &Session::sign); }

CK_RV signFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG_PTR) { return multiPartSigningNotSupported(h, &Session::sign); }

CK_RV verifyInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    return keyOperationInit(call, mechanism, key, CKO_PUBLIC_KEY, CKA_VERIFY, call.session->verify);
}

CK_RV verify(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG sigLen) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!call.session->verify) return CKR_OPERATION_NOT_INITIALIZED;
    auto op = std::move(*call.session->verify);
    // Verification has no size query, so the operation ends before the arguments are checked;
    // after a bad call the caller must start again with verifyInit.
    call.session->verify.reset();
    if (!data || !sig) return CKR_ARGUMENTS_BAD;
    auto curve = keyCurve(op.key);
    if (len != curve->keySize) return CKR_DATA_LEN_RANGE;
    if (sigLen != curve->keySize * 2) return CKR_SIGNATURE_LEN_RANGE;
    const Attribute *value = op.key.find(CKA_VALUE);
    if (!value) return CKR_KEY_HANDLE_INVALID;
    return call.rt->crypto().verify(*curve, value->value, data, len, sig, sigLen);
}

CK_RV verifyUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG) {
    return multiPartSigningNotSupported(h, &Session::verify);
}

CK_RV verifyFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG) { return multiPartSigningNotSupported(h, &Session::verify); }

// Works in a fixed order: check both templates, fill in what they leave out, ask whether both
// objects may be written, and only then make the key and store it. A refusal at an earlier step
// therefore stores nothing.
CK_RV generateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR pubTmpl, CK_ULONG pubCount,
                      CK_ATTRIBUTE_PTR privTmpl, CK_ULONG privCount, CK_OBJECT_HANDLE_PTR pubOut,
                      CK_OBJECT_HANDLE_PTR privOut) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!mechanism || !pubOut || !privOut) return CKR_ARGUMENTS_BAD;
    if (mechanism->mechanism != CKM_GOSTR3410_KEY_PAIR_GEN && mechanism->mechanism != CKM_GOSTR3410_512_KEY_PAIR_GEN)
        return CKR_MECHANISM_INVALID;
    if (mechanism->ulParameterLen) return CKR_MECHANISM_PARAM_INVALID;
    Attributes pub, priv;
    if (CK_RV rv = Attributes::fromTemplate(pubTmpl, pubCount, pub)) return rv;
    if (CK_RV rv = Attributes::fromTemplate(privTmpl, privCount, priv)) return rv;
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_GenerateKeyPair")) return rv;
    for (auto [t, cls] : {std::pair{&pub, CKO_PUBLIC_KEY}, std::pair{&priv, CKO_PRIVATE_KEY}}) {
        if (CK_RV rv = checkAttributesBelong(cls, *t)) return rv;
        if (CK_RV rv = checkNoGenerationRecords(*t)) return rv;
        if (CK_RV rv = checkVouchingMarks(*t, writerOf(call), true)) return rv;
    }

    // Either template may carry the parameter sets; the public one wins.
    auto either = [&](CK_ATTRIBUTE_TYPE type) {
        const Attribute *a = pub.find(type);
        return a ? a : priv.find(type);
    };
    const Attribute *params = either(CKA_GOSTR3410_PARAMS);
    if (!params) return CKR_TEMPLATE_INCOMPLETE;
    auto curve = curveForParamset(params->value);
    if (!curve) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (mechanism->mechanism == CKM_GOSTR3410_512_KEY_PAIR_GEN && curve->keySize != 64) return CKR_TEMPLATE_INCONSISTENT;
    // The parameter set decides the curve, so a key type or a second parameter set that disagrees
    // is refused rather than overwritten. CKA_VALUE is refused because generation supplies it.
    for (auto *t : {&pub, &priv}) {
        if (t->has(CKA_VALUE)) return CKR_TEMPLATE_INCONSISTENT;
        if (auto kt = t->ulong(CKA_KEY_TYPE); kt && *kt != curve->keyType) return CKR_TEMPLATE_INCONSISTENT;
        if (auto p = t->find(CKA_GOSTR3410_PARAMS); p && p->value != params->value) return CKR_TEMPLATE_INCONSISTENT;
    }
    if (auto c = pub.ulong(CKA_CLASS); c && *c != CKO_PUBLIC_KEY) return CKR_TEMPLATE_INCONSISTENT;
    if (auto c = priv.ulong(CKA_CLASS); c && *c != CKO_PRIVATE_KEY) return CKR_TEMPLATE_INCONSISTENT;
    // Leaving the flag out is fine, as it is set to TRUE below; only an explicit FALSE is refused.
    if (priv.has(CKA_SENSITIVE) && !priv.flag(CKA_SENSITIVE, true)) return CKR_TEMPLATE_INCONSISTENT;
    if (priv.flag(CKA_EXTRACTABLE, false)) return CKR_TEMPLATE_INCONSISTENT;  // private keys never leave

    // Copied because params points into pub or priv, and the setters below may reallocate that
    // list or wipe the very value it points at. digestParams is a copy for the same reason.
    const Bytes paramset = params->value;
    const Attribute *digestAttr = either(CKA_GOSTR3411_PARAMS);
    const Bytes digestParams = digestAttr ? digestAttr->value : defaultDigestParams(curve->keySize);
    for (auto *t : {&pub, &priv}) {
        t->setUlong(CKA_KEY_TYPE, curve->keyType);
        t->set(CKA_GOSTR3410_PARAMS, paramset);
        // A digest set given in one template only goes to the other half too; defaultDigestParams
        // serves when neither gives one.
        t->setIfAbsent(CKA_GOSTR3411_PARAMS, digestParams);
        t->setIfAbsent(CKA_TOKEN, Bytes{0});
        t->setIfAbsent(CKA_MODIFIABLE, Bytes{1});
        t->setBool(CKA_LOCAL, true);
        t->setUlong(CKA_KEY_GEN_MECHANISM, CKM_GOSTR3410_KEY_PAIR_GEN);
    }
    pub.setUlong(CKA_CLASS, CKO_PUBLIC_KEY);
    pub.setIfAbsent(CKA_PRIVATE, Bytes{0});
    pub.setIfAbsent(CKA_VERIFY, Bytes{1});
    // The uses a GOST key pair does not have are stated, not left out.
    for (CK_ATTRIBUTE_TYPE unused : {CKA_ENCRYPT, CKA_WRAP, CKA_DERIVE}) pub.setIfAbsent(unused, Bytes{0});
    for (CK_ATTRIBUTE_TYPE unused : {CKA_DECRYPT, CKA_UNWRAP, CKA_ALWAYS_AUTHENTICATE}) priv.setIfAbsent(unused, Bytes{0});
    priv.setUlong(CKA_CLASS, CKO_PRIVATE_KEY);
    priv.setIfAbsent(CKA_PRIVATE, Bytes{1});
    priv.setIfAbsent(CKA_SIGN, Bytes{1});
    priv.setIfAbsent(CKA_DERIVE, Bytes{1});
    priv.setBool(CKA_SENSITIVE, true);
    priv.setBool(CKA_EXTRACTABLE, false);
    priv.setBool(CKA_ALWAYS_SENSITIVE, true);
    priv.setBool(CKA_NEVER_EXTRACTABLE, true);
    // A CKA_ID given only for the public key is shared with the private one, so both halves can be
    // found by the same ID. The private template's own ID wins.
    if (pub.has(CKA_ID)) priv.setIfAbsent(CKA_ID, pub.find(CKA_ID)->value);
    // Asked after the defaults are in, so mayWrite gets CKA_TOKEN and CKA_PRIVATE filled in, and
    // for both halves before a key exists.
    for (auto *t : {&pub, &priv})
        if (CK_RV rv = mayWrite(call, *t)) return rv;

    Secret secret;
    Bytes point;
    if (CK_RV rv = call.rt->crypto().generateKeyPair(*curve, secret.bytes, point)) return rv;
    pub.set(CKA_VALUE, point);
    priv.set(CKA_VALUE, secret.bytes);
    const auto handles = storeObjects(call, {&pub, &priv});
    *pubOut = handles[0];
    *privOut = handles[1];
    return CKR_OK;
}

// Agrees a GOST 28147 key from the base private key, the peer's public key and the UKM, and stores
// it as a secret-key object. The template, the mechanism parameters and the base key's fitness are
// checked before the agreement is run.
CK_RV deriveKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE base, CK_ATTRIBUTE_PTR tmpl,
                CK_ULONG count, CK_OBJECT_HANDLE_PTR out) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!mechanism || !out) return CKR_ARGUMENTS_BAD;
    Attributes attrs;
    if (CK_RV rv = Attributes::fromTemplate(tmpl, count, attrs)) return rv;
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_DeriveKey")) return rv;
    if (CK_RV rv = checkAttributesBelong(CKO_SECRET_KEY, attrs)) return rv;
    if (CK_RV rv = checkNoGenerationRecords(attrs)) return rv;
    if (CK_RV rv = checkVouchingMarks(attrs, writerOf(call), false)) return rv;
    VkoInput in;
    if (CK_RV rv = parseVko(*mechanism, in)) return rv;
    auto key = visibleObject(call, base);
    if (CK_RV rv = keyClassResult(key, CKO_PRIVATE_KEY)) return rv;
    auto curve = keyCurve(key->attrs);
    if (!curve) return CKR_KEY_TYPE_INCONSISTENT;
    if (mechanism->mechanism == CKM_GOSTR3410_DERIVE && curve->keySize != 32) return CKR_KEY_TYPE_INCONSISTENT;
    if (!key->attrs.flag(CKA_DERIVE, true)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    // The peer key is a bare point of two coordinates: 64 bytes for a 32-byte key, 128 for a
    // 64-byte one. The UKM may be as long as the key but no longer.
    if (in.peer.size() != curve->keySize * 2 || in.ukm.size() > curve->keySize) return CKR_MECHANISM_PARAM_INVALID;
    if (auto c = attrs.ulong(CKA_CLASS); c && *c != CKO_SECRET_KEY) return CKR_TEMPLATE_INCONSISTENT;
    if (auto kt = attrs.ulong(CKA_KEY_TYPE); kt && *kt != CKK_GOST28147) return CKR_TEMPLATE_INCONSISTENT;
    if (attrs.has(CKA_VALUE)) return CKR_TEMPLATE_INCONSISTENT;

    Secret priv{key->attrs.find(CKA_VALUE)->value};
    Secret kek;
    if (CK_RV rv = call.rt->crypto().vko(in.hashType, *curve, priv.bytes, in.peer, in.ukm, kek.bytes)) return rv;
    attrs.setUlong(CKA_CLASS, CKO_SECRET_KEY);
    attrs.setUlong(CKA_KEY_TYPE, CKK_GOST28147);
    attrs.setIfAbsent(CKA_TOKEN, Bytes{0});
    attrs.setIfAbsent(CKA_PRIVATE, Bytes{0});
    // The engine reads the agreed key back, so it stays readable.
    attrs.setIfAbsent(CKA_SENSITIVE, Bytes{0});
    // Together with CKA_SENSITIVE 0 this makes isSensitive return false, so readAttributes hands
    // out CKA_VALUE. A template that gives either flag keeps its own choice.
    attrs.setIfAbsent(CKA_EXTRACTABLE, Bytes{1});
    attrs.setBool(CKA_LOCAL, false);
    attrs.setUlong(CKA_VALUE_LEN, kek.bytes.size());
    attrs.set(CKA_VALUE, kek.bytes);
    // Asked once the attributes are complete. A refusal stores nothing, and the agreed key is
    // wiped as kek and attrs go out of scope.
    if (CK_RV rv = mayWrite(call, attrs)) return rv;
    *out = storeObject(call, attrs);
    return CKR_OK;
}

CK_RV seedRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    return CKR_RANDOM_SEED_NOT_SUPPORTED;
}

CK_RV generateRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG len) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    // A null buffer is accepted when the length is zero.
    if (!out && len) return CKR_ARGUMENTS_BAD;
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_GenerateRandom")) return rv;
    return GostCrypto::random(out, len);
}

}  // namespace vlp11
