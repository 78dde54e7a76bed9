#include "token/vl_crypt_wrapper.h"

#include "token/exceptions.h"

#include <atomic>
#include <mutex>

namespace {

struct Paramset {
    std::vector<unsigned char> der;
    int curve;
    const char *name;
};

// Compared as whole DER values, first match wins.
const std::vector<Paramset> &knownParamsets()
{
    static const std::vector<Paramset> table = {
        {{0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}, VL_CRYPT_CURVE_CPRO_A, "2001 A"},
        {{0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02}, VL_CRYPT_CURVE_CPRO_B, "2001 B"},
        {{0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03}, VL_CRYPT_CURVE_CPRO_C, "2001 C"},
        {{0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x24, 0x00}, VL_CRYPT_CURVE_CPRO_A, "2001 XA"},
        {{0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x24, 0x01}, VL_CRYPT_CURVE_CPRO_C, "2001 XB"},
        {{0x06, 0x09, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01}, VL_CRYPT_CURVE_TC26_256_A, "2012 256 A"},
        {{0x06, 0x09, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x02}, VL_CRYPT_CURVE_CPRO_A, "2012 256 B"},
        {{0x06, 0x09, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x03}, VL_CRYPT_CURVE_CPRO_B, "2012 256 C"},
        {{0x06, 0x09, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x04}, VL_CRYPT_CURVE_CPRO_C, "2012 256 D"},
    };
    return table;
}

const Paramset *findParamset(const std::vector<unsigned char> &der)
{
    for (const Paramset &known : knownParamsets()) {
        if (known.der == der)
            return &known;
    }
    return nullptr;
}

}  // namespace

VlCrypt &VlCrypt::instance()
{
    static std::atomic<VlCrypt *> single{nullptr};
    static std::mutex creation;
    VlCrypt *crypt = single.load(std::memory_order_acquire);
    if (!crypt) {
        std::lock_guard<std::mutex> lock(creation);
        crypt = single.load(std::memory_order_relaxed);
        if (!crypt) {
            crypt = new VlCrypt();  // lives until the process ends
            single.store(crypt, std::memory_order_release);
        }
    }
    return *crypt;
}

VlCrypt::VlCrypt()
{
    const vl_crypt_config verificationOnly{nullptr, nullptr};
    const int result = vl_crypt_create(&verificationOnly, &context_);
    if (result != VL_CRYPT_OK)
        throw VlCryptException(result, "vl_crypt_create");
}

void VlCrypt::release()
{
    vl_crypt_destroy(context_);
    context_ = nullptr;
}

int gost3410ParamsetToCurveId(const std::vector<unsigned char> &paramsetDer)
{
    const Paramset *known = findParamset(paramsetDer);
    if (!known)
        throw VlCryptException("Incorrect Gost3410 paramset");
    return known->curve;
}

QString paramsetName(const std::vector<unsigned char> &paramsetDer)
{
    const Paramset *known = findParamset(paramsetDer);
    return known ? QString::fromLatin1(known->name) : QStringLiteral("Unknown paramset");
}
