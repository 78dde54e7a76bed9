#include "token/vl_crypt_wrapper.h"

#include "token/exceptions.h"
#include "token/token_constants.h"

#include <cstring>

namespace {

// Curve and display name of each parameter set the token constants know.
struct ParamsetUse {
    const char *paramset;
    int curve;
    const char *name;
};

constexpr ParamsetUse kParamsetUses[] = {
    {"CryptoPro A", VL_CRYPT_CURVE_CPRO_A, "2001 A"},
    {"CryptoPro B", VL_CRYPT_CURVE_CPRO_B, "2001 B"},
    {"CryptoPro C", VL_CRYPT_CURVE_CPRO_C, "2001 C"},
    {"CryptoPro XchA", VL_CRYPT_CURVE_CPRO_A, "2001 XA"},
    {"CryptoPro XchB", VL_CRYPT_CURVE_CPRO_C, "2001 XB"},
    {"TC26 256 A", VL_CRYPT_CURVE_TC26_256_A, "2012 256 A"},
    {"TC26 256 B", VL_CRYPT_CURVE_CPRO_A, "2012 256 B"},
    {"TC26 256 C", VL_CRYPT_CURVE_CPRO_B, "2012 256 C"},
    {"TC26 256 D", VL_CRYPT_CURVE_CPRO_C, "2012 256 D"},
};

// The DER is compared as a whole with each known value, first match wins.
const ParamsetUse *findParamset(const std::vector<unsigned char> &der)
{
    for (const tokenconst::KnownParamset &known : tokenconst::knownParamsets()) {
        if (known.der != der)
            continue;
        for (const ParamsetUse &use : kParamsetUses) {
            if (std::strcmp(use.paramset, known.name) == 0)
                return &use;
        }
    }
    return nullptr;
}

}  // namespace

VlCrypt &VlCrypt::instance()
{
    // A function-local static is made once even when threads race, and made
    // again on the next call when its creation threw. Never destroyed.
    static VlCrypt *const single = new VlCrypt();
    return *single;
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
    const ParamsetUse *known = findParamset(paramsetDer);
    if (!known)
        throw VlCryptException("Incorrect Gost3410 paramset");
    return known->curve;
}

QString paramsetName(const std::vector<unsigned char> &paramsetDer)
{
    const ParamsetUse *known = findParamset(paramsetDer);
    return known ? QString::fromLatin1(known->name) : QStringLiteral("Unknown paramset");
}
