#pragma once
// The process's software-crypto context, used to verify firmware-image
// signatures without the engine, and the names of GOST R 34.10 parameter
// sets as tokens report them (DER of the object identifier).
#include "vlcrypt/vl_crypt.h"

#include <QString>

#include <vector>

class VlCrypt {
public:
    // The single instance, created on first use and never destroyed. A failed
    // creation throws and is tried again by the next call.
    static VlCrypt &instance();

    // A verification-only context (no random source, no key generation).
    // Throws VlCryptException(result, "vl_crypt_create").
    VlCrypt();
    VlCrypt(const VlCrypt &) = delete;
    VlCrypt &operator=(const VlCrypt &) = delete;

    // Null after release.
    vl_crypt_ctx *context() const { return context_; }
    // Destroys the context; done once at shut-down, when no check runs.
    void release();

private:
    vl_crypt_ctx *context_ = nullptr;
};

// The software library's curve for a 256-bit parameter set. Any other value
// (512-bit sets included) throws VlCryptException "Incorrect Gost3410 paramset".
int gost3410ParamsetToCurveId(const std::vector<unsigned char> &paramsetDer);
// "2001 A", "2012 256 B", ...; "Unknown paramset" for any other value.
QString paramsetName(const std::vector<unsigned char> &paramsetDer);
