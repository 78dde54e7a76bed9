#pragma once
// Fixed values shared by the token classes: labels, object templates, the
// key-generation mechanism, GOST parameter sets, the user key identifier,
// request extension values, extra subject attributes and PEM markers.
// The factory PINs are settings (token/token_settings.h).
//
// Templates are ordered lists of attributes whose values live in static
// storage; callers copy a template and append their own attributes. Class,
// key-type, certificate-type, category and hardware-feature values are
// CK_ULONG (8 bytes here), booleans one CK_BBOOL.
#include "platform/vlpkcs11ext/vlpkcs11ext.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tokenconst {

using AttributeTemplate = std::vector<CK_ATTRIBUTE>;
using Bytes = std::vector<unsigned char>;

// Labels and names (UTF-8, no terminator in the attribute).
inline constexpr char kAdminTokenLabel[] = "RuvevInit";
inline constexpr char kWorkstationCertificateLabel[] = "RuvevInitCertificate";
inline constexpr char kWorkstationPrivateKeyLabel[] = "RuvevInitPrivateKey";
inline constexpr char kWorkstationPublicKeyLabel[] = "RuvevInitPublicKey";
inline constexpr char kPublicKeyPrimaryLabel[] = "PublicKeyPrimary";
inline constexpr char kPrivateKeyPrimaryLabel[] = "PrivateKeyPrimary";
inline constexpr char kPublicKeyTransportLabel[] = "PublicKeyTransport";
inline constexpr char kPrivateKeyTransportLabel[] = "PrivateKeyTransport";
inline constexpr char kCrlLabel[] = "CRL";
inline constexpr char kBusinessSystemListLabel[] = "Business System List";
inline constexpr char kBusinessSystemListApplication[] = "Vestrel TLS";

// GOST R 34.11-2012 (256 bits), the digest parameters of every generated key.
const Bytes &gostR3411_2012_256Params();

// Object templates, in the order their attributes are given.
const AttributeTemplate &workstationCertificateTemplate();
const AttributeTemplate &workstationPrivateKeyTemplate();
const AttributeTemplate &workstationPublicKeyTemplate();
const AttributeTemplate &userPublicKeyTemplate();
const AttributeTemplate &userPrivateKeyTemplate();
const AttributeTemplate &userCertificateTemplate();
const AttributeTemplate &caCertificateTemplate();
const AttributeTemplate &trustedRootTemplate();
const AttributeTemplate &crlObjectTemplate();
const AttributeTemplate &businessSystemListTemplate();
const AttributeTemplate &firmwareCheckFeatureTemplate();
const AttributeTemplate &tokenModelFeatureTemplate();

// CKM_GOSTR3410_KEY_PAIR_GEN without parameter.
CK_MECHANISM keyPairGenerationMechanism();

// "A", "B", "C", "XA", "XB" and "" (case-sensitive).
bool isValidParamset(const std::string &letter);
// CKA_GOSTR3410_PARAMS with the DER of the letter's parameter set; anything
// not listed (lower case, "B", empty) gives CryptoPro B.
CK_ATTRIBUTE gost3410ParamsAttribute(const std::string &letter);

// The nine parameter sets recognised when a key's parameters are read back.
struct KnownParamset {
    const char *name;  // e.g. "CryptoPro A", "TC26 256 B"
    Bytes der;
};
const std::vector<KnownParamset> &knownParamsets();

// The first byte of a user key identifier.
enum KeyPairKind : unsigned char { PrimaryTlsConnection = 2, Transport = 3 };

// 20 bytes: kind, seconds since 1970 (64-bit little-endian), then the low
// byte of each of eleven draws.
Bytes userKeyIdentifier(KeyPairKind kind, std::uint64_t secondsSinceEpoch, const std::function<unsigned()> &draw);

// Extension values common to all requests, for OpenSSL's configuration-string builder.
inline constexpr int kSubjectKeyIdentifierNid = 82;
inline constexpr char kSubjectKeyIdentifierValue[] = "hash";
inline constexpr int kCrlDistributionPointsNid = 103;
// "URI:http://<host>/ca/0000x509.crl" for the configured CA host.
std::string crlDistributionPointValue(const std::string &caHost);

// Extra subject attributes created as OpenSSL objects when the engine loads.
struct ExtraObject {
    const char *shortName;
    const char *oid;
    int stringType;  // ASN.1 universal tag: 18 NumericString
};
inline constexpr ExtraObject kOpensslObjectsExtension[] = {
    {"INN", "1.2.643.3.131.1.1", 18},
    {"OGRN", "1.2.643.100.1", 18},
    {"OGRNIP", "1.2.643.100.5", 18},
    {"SNILS", "1.2.643.100.3", 18},
};

// PEM markers.
inline constexpr char kBeginCertificate[] = "-----BEGIN CERTIFICATE-----";
inline constexpr char kEndCertificate[] = "-----END CERTIFICATE-----";
inline constexpr char kBeginCms[] = "-----BEGIN CMS-----";
inline constexpr char kEndCms[] = "-----END CMS-----";
inline constexpr char kBeginCrl[] = "-----BEGIN X509 CRL-----";
inline constexpr char kEndCrl[] = "-----END X509 CRL-----";

}  // namespace tokenconst
