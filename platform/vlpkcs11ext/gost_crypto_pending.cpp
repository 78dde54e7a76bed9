// Stands in for gost_crypto.cpp while the software GOST library is not yet
// part of the build: every GOST operation answers CKR_FUNCTION_NOT_SUPPORTED.
#include "platform/vlpkcs11ext/gost_crypto.h"

#include <sys/random.h>

#include <cerrno>

namespace vlp11 {

std::optional<Curve> curveForParamset(const Bytes &) { return std::nullopt; }
Bytes defaultDigestParams(std::size_t) { return {}; }
Digest::~Digest() = default;
void Digest::update(const std::uint8_t *, std::size_t) {}
Bytes Digest::finish() { return {}; }
GostCrypto::GostCrypto() = default;
GostCrypto::~GostCrypto() = default;
CK_RV GostCrypto::generateKeyPair(const Curve &, Bytes &, Bytes &) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV GostCrypto::sign(const Curve &, const Bytes &, const std::uint8_t *, std::size_t, Bytes &) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV GostCrypto::verify(const Curve &, const Bytes &, const std::uint8_t *, std::size_t, const std::uint8_t *,
                         std::size_t) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV GostCrypto::vko(int, const Curve &, const Bytes &, const Bytes &, const Bytes &, Bytes &) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
std::unique_ptr<Digest> GostCrypto::digest(CK_MECHANISM_TYPE) { return nullptr; }
bool GostCrypto::verifyFirmware(const Bytes &, const Bytes &, const Bytes &) { return false; }

// Unlike the GOST calls around it, this one does real work. getrandom may return fewer bytes than
// asked for, so the loop moves on by what arrived: with len 64 and 40 bytes returned, the next
// pass asks for the remaining 24. A len of 0 succeeds without touching buf.
CK_RV GostCrypto::random(std::uint8_t *buf, std::size_t len) {
    while (len > 0) {
        ssize_t n = getrandom(buf, len, 0);
        if (n < 0) {
            // A signal arrived before any byte was delivered, so buf and len are unchanged and the
            // same request is repeated.
            if (errno == EINTR) continue;
            // Earlier passes may already have filled part of buf, so its content counts only with
            // CKR_OK.
            return CKR_FUNCTION_FAILED;
        }
        buf += n;
        len -= static_cast<std::size_t>(n);
    }
    return CKR_OK;
}

}  // namespace vlp11
