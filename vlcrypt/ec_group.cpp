// Builds each curve's group on first use: the field type follows the row's
// reduction, and the comb tables are computed once and then only read.
#include "vlcrypt/ec_group.h"

#include "vlcrypt/curve_tables.h"
#include "vlcrypt/ec_group_impl.h"

#include <memory>
#include <mutex>

namespace vlcrypt {

// Fills n little-endian limbs from big-endian hexadecimal, reading from the last digit. A short
// string leaves high limbs zero, and digits beyond n limbs are dropped. The text must be pure
// hexadecimal, as other characters are not refused.
void parseHexLimbs(bn::limb *r, int n, const char *hex) {
    for (int i = 0; i < n; ++i) r[i] = 0;
    std::size_t len = 0;
    while (hex[len]) ++len;
    for (std::size_t i = 0; i < len; ++i) {
        char ch = hex[len - 1 - i];
        unsigned v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch - 'A' + 10;
        // Sixteen digits fill a limb: digit 17 from the right has i = 16 and lands in r[1] at
        // shift 0.
        if (i / 16 < static_cast<std::size_t>(n)) r[i / 16] |= static_cast<bn::limb>(v) << (4 * (i % 16));
    }
}

namespace {

// Limbs have 64 bits, so a 64-byte key needs 8; any other size gets 4.
template <template <int> class Field>
std::unique_ptr<EcGroup> makeForField(const CurveParams &c) {
    if (c.key_size == 64) return std::make_unique<EcGroupImpl<Field<8>>>(c);
    return std::make_unique<EcGroupImpl<Field<4>>>(c);
}

std::unique_ptr<EcGroup> makeGroup(const CurveParams &c) {
    switch (c.reduction) {
    case FieldReduction::FoldMinus:
        return makeForField<FoldMinusField>(c);
    case FieldReduction::FoldPlus:
        return makeForField<FoldPlusField>(c);
    case FieldReduction::Montgomery:
        break;
    }
    return makeForField<MontField>(c);
}

constexpr int kGroupIds[] = {VL_CRYPT_CURVE_TC26_256_A, VL_CRYPT_CURVE_CPRO_A,     VL_CRYPT_CURVE_CPRO_B,
                             VL_CRYPT_CURVE_CPRO_C,     VL_CRYPT_CURVE_TC26_512_A, VL_CRYPT_CURVE_TC26_512_B,
                             VL_CRYPT_CURVE_TC26_512_C, kTestCurve256,             kTestCurve512};
constexpr int kGroupCount = sizeof kGroupIds / sizeof kGroupIds[0];

}  // namespace

// Each id has its own once flag, so building one curve does not block another. Concurrent first
// callers of the same curve wait until its group is complete.
const EcGroup *ec_group(int id) {
    static std::once_flag once[kGroupCount];
    static std::unique_ptr<EcGroup> groups[kGroupCount];
    for (int i = 0; i < kGroupCount; ++i) {
        if (kGroupIds[i] != id) continue;
        const CurveParams *params = curve_params(id);
        if (!params) return nullptr;
        std::call_once(once[i], [&] { groups[i] = makeGroup(*params); });
        return groups[i].get();
    }
    return nullptr;
}

}  // namespace vlcrypt
