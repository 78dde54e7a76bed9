/*
 * Builds OpenSSL EC groups for GOST parameter sets from hexadecimal constants and answers lookups
 * on those sets by NID. vl_eng_fill_gost_ec_params finds the row, converts its numbers, assembles
 * the group and stores it in the caller's key. The NID lists, the curve-id switch and the size
 * lookup are kept beside the curve tables, not derived from them. A new parameter set therefore
 * needs a table row, a list entry and, unless it uses the CPRO_A curve, a case in the switch.
 */
#include "engine/orig/gost_ec_sign.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/obj_mac.h>

#include "engine/err.h"
#include "engine/util/ossl_ptr.h"
#include "vlcrypt/vl_crypt.h"

namespace {

// One curve as hexadecimal strings: coefficients a and b, field prime p, subgroup order q,
// generator (x, y) and cofactor. Rows and the CPRO_ macros are initialised by position, so
// changing the field order would silently put numbers in the wrong place.
struct CurveRow {
    int nid;
    const char *a, *b, *p, *q, *x, *y, *cofactor;
};

// Curves shared by several parameter sets (RFC 4357 section 11.4, RFC 7836).
#define CPRO_A                                                                   \
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd94",          \
        "a6", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97", \
        "ffffffffffffffffffffffffffffffff6c611070995ad10045841b09b761b893", "1",  \
        "8d91e471e0989cda27df505a453f2b7635294f2ddf23e3b122acc99c9e9f1e14", "1"
// Expands to the seven strings after the NID, in CurveRow order. Here a equals p - 3, as the last
// digits show: c99 - c96 = 3.
#define CPRO_B                                                                    \
    "8000000000000000000000000000000000000000000000000000000000000c96",           \
        "3e1af419a269a5f866a7d3c25c3df80ae979259373ff2b182f49d4ce7e1bbc8b",       \
        "8000000000000000000000000000000000000000000000000000000000000c99",       \
        "800000000000000000000000000000015f700cfff1a624e5e497161bcc8a198f", "1",   \
        "3fa8124359f96680b83d1c3eb2c070e5c545c9858d03ecfb744bf8d717717efc", "1"
// The generator's x is 0 on this curve, a valid coordinate and not an empty entry.
#define CPRO_C                                                                    \
    "9b9f605f5a858107ab1ec85e6b41c8aacf846e86789051d37998f7b9022d7598", "805a",   \
        "9b9f605f5a858107ab1ec85e6b41c8aacf846e86789051d37998f7b9022d759b",       \
        "9b9f605f5a858107ab1ec85e6b41c8aa582ca3511eddfb74f02f3a6598980bb9", "0",   \
        "41ece55743711a8c3cbf3783cd08c0ee4d4dc440d4641a8f366e550dfdb3bb67", "1"

// Adjacent literals without a comma join into one number; a comma between the halves would shift
// the fields that follow. Cofactor 4 in paramSetC goes with a q of about a quarter of p: q starts
// with 3fff and p with ffff.
const CurveRow k2012_512[] = {
    {NID_id_tc26_gost_3410_2012_512_paramSetA,
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffffffffdc4",
     "e8c2505dedfc86ddc1bd0b2b6667f1da34b82574761cb0e879bd081cfd0b6265ee3cb090f30d27614cb4574010da90dd"
     "862ef9d4ebee4761503190785a71c760",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffffffffdc7",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff27e69532f48d89116ff22b8d4e056060"
     "9b4b38abfad2b85dcacdb1411f10b275",
     "3",
     "7503cfe87a836ae3a61b8816e25450e6ce5e1c93acf1abc1778064fdcbefa921df1626be4fd036e93d75e6a50e3a41e9"
     "8028fe5fc235f5b889a589cb5215f2a4",
     "1"},
    {NID_id_tc26_gost_3410_2012_512_paramSetB,
     "800000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000006c",
     "687d1b459dc841457e3e06cf6f5e2517b97c7d614af138bcbf85dc806c4b289f3e965d2db1416d217f8b276fad1ab69c"
     "50f78bee1fa3106efb8ccbc7c5140116",
     "800000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000006f",
     "800000000000000000000000000000000000000000000000000000000000000149a1ec142565a545acfdb77bd9d40cfa"
     "8b996712101bea0ec6346c54374f25bd",
     "2",
     "1a8f7eda389b094c2c071e3647a8940f3c123b697578c213be6dd9e6c8ec7335dcb228fd1edf4a39152cbcaaf8c03988"
     "28041055f94ceeec7e21340780fe41bd",
     "1"},
    {NID_id_tc26_gost_3410_2012_512_paramSetC,
     "dc9203e514a721875485a529d2c722fb187bc8980eb866644de41c68e143064546e861c0e2c9edd92ade71f46fcf50ff"
     "2ad97f951fda9f2a2eb6546f39689bd3",
     "b4c4ee28cebc6c2c8ac12952cf37f16ac7efb6a9f69f4b57ffda2e4f0de5ade038cbc2fff719d2c18de0284b8bfef3b5"
     "2b8cc7a5f5bf0a3c8d2319a5312557e1",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffffffffdc7",
     "3fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffc98cdba46506ab004c33a9ff5147502c"
     "c8eda9e7a769a12694623cef47f023ed",
     "e2e31edfc23de7bdebe241ce593ef5de2295b7a9cbaef021d385f7074cea043aa27272a7ae602bf2a7b9033db9ed3610"
     "c6fb85487eae97aac5bc7928c1950148",
     "f5ce40d95b5eb899abbccff5911cb8577939804d6527378b8c108c3d2090ff9be18e2d33e3021ed2ef32d85822423b63"
     "04f726aa854bae07d0396e9a9addc40f",
     "4"},
};

// The letters are shifted against the 2001 sets: B, C and D here are the curves that CryptoPro
// calls A, B and C. Only paramSetA has numbers of its own, with cofactor 4 and a q near a quarter
// of p.
const CurveRow k2012_256[] = {
    {NID_id_tc26_gost_3410_2012_256_paramSetA,
     "c2173f1513981673af4892c23035a27ce25e2013bf95aa33b22c656f277e7335",
     "295f9bae7428ed9ccc20e7c359a9d41a22fccd9108e17bf7ba9337a6f8ae9513",
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97",
     "400000000000000000000000000000000fd8cddfc87b6635c115af556c360c67",
     "91e38443a5e82c0d880923425712b2bb658b9196932e02c78b2582fe742daa28",
     "32879423ab1a0375895786c4bb46e9565fde0b5344766740af268adb32322e5c", "4"},
    {NID_id_tc26_gost_3410_2012_256_paramSetB, CPRO_A},
    {NID_id_tc26_gost_3410_2012_256_paramSetC, CPRO_B},
    {NID_id_tc26_gost_3410_2012_256_paramSetD, CPRO_C},
};

// The two Xch sets reuse curves under their own NIDs, and XchB takes the C curve, not the B one.
const CurveRow k2001[] = {
    {NID_id_GostR3410_2001_CryptoPro_A_ParamSet, CPRO_A},
    {NID_id_GostR3410_2001_CryptoPro_B_ParamSet, CPRO_B},
    {NID_id_GostR3410_2001_CryptoPro_C_ParamSet, CPRO_C},
    {NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet, CPRO_A},
    {NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet, CPRO_C},
};

// These lists are what the vl_eng_paramsets_ functions hand out, and vl_eng_paramset_pub_size
// depends on them. They have to name the same NIDs as the tables above, since nothing checks one
// against the other.
const int kNids2012_512[] = {NID_id_tc26_gost_3410_2012_512_paramSetA, NID_id_tc26_gost_3410_2012_512_paramSetB,
                             NID_id_tc26_gost_3410_2012_512_paramSetC};
const int kNids2012_256[] = {NID_id_tc26_gost_3410_2012_256_paramSetA, NID_id_tc26_gost_3410_2012_256_paramSetB,
                             NID_id_tc26_gost_3410_2012_256_paramSetC, NID_id_tc26_gost_3410_2012_256_paramSetD};
const int kNids2001[] = {NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_id_GostR3410_2001_CryptoPro_B_ParamSet,
                         NID_id_GostR3410_2001_CryptoPro_C_ParamSet, NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet,
                         NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet};

// Taking the array by reference lets the compiler deduce N, so tables of different lengths need no
// separate count.
template <std::size_t N>
const CurveRow *findIn(const CurveRow (&rows)[N], int nid) {
    for (const CurveRow &row : rows)
        if (row.nid == nid) return &row;
    return nullptr;
}

// A NID occurs in one table only, so the search order does not affect the result. Null means that
// no table has it.
const CurveRow *findRow(int nid) {
    if (const CurveRow *row = findIn(k2012_512, nid)) return row;
    if (const CurveRow *row = findIn(k2012_256, nid)) return row;
    return findIn(k2001, nid);
}

using Bn = vl_eng::BnPtr;

// 1 when converted; BN_hex2bn reports a malformed string as 0 digits read.
int hexToBn(const char *hex, Bn &out) {
    // A null pointer makes BN_hex2bn allocate the number; `out` then owns it and frees whatever it
    // held before.
    BIGNUM *bn = nullptr;
    if (BN_hex2bn(&bn, hex) == 0) return 0;
    out.reset(bn);
    return 1;
}

}  // namespace

// The list points at static storage, so the caller must not free it and may keep it for the life
// of the program.
vl_eng_paramset_list vl_eng_paramsets_2001() { return {kNids2001, sizeof(kNids2001) / sizeof(int)}; }
vl_eng_paramset_list vl_eng_paramsets_2012_256() { return {kNids2012_256, sizeof(kNids2012_256) / sizeof(int)}; }
vl_eng_paramset_list vl_eng_paramsets_2012_512() { return {kNids2012_512, sizeof(kNids2012_512) / sizeof(int)}; }

// An empty list gives false without reading the pointer.
bool vl_eng_paramset_in(vl_eng_paramset_list list, int nid) {
    for (std::size_t i = 0; i < list.count; ++i)
        if (list.nids[i] == nid) return true;
    return false;
}

// Returns 1 with the curve set in `key`, or 0 with an error queued. The group is assembled in
// local owners and reaches the key in the last step, so a failure before that leaves the key as it
// was and frees the partial objects.
int vl_eng_fill_gost_ec_params(EC_KEY *key, int nid) {
    const CurveRow *row = findRow(nid);
    if (row == nullptr || key == nullptr) {
        VL_GOST_ERR(GOST_F_FILL_GOST_EC_PARAMS, GOST_R_UNSUPPORTED_PARAMETER_SET);
        return 0;
    }
    vl_eng::BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) {
        VL_GOST_ERR(GOST_F_FILL_GOST_EC_PARAMS, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    Bn p, a, b, cofactor, x, y, q;
    // Only the values needed to create the group are converted here; the generator and the order
    // follow once the group exists.
    if (!hexToBn(row->p, p) || !hexToBn(row->a, a) || !hexToBn(row->b, b) || !hexToBn(row->cofactor, cofactor)) {
        VL_GOST_ERR(GOST_F_FILL_GOST_EC_PARAMS, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    vl_eng::EcGroupPtr group(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get()));
    if (!group) {
        VL_GOST_ERR(GOST_F_FILL_GOST_EC_PARAMS, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    vl_eng::EcPointPtr generator(EC_POINT_new(group.get()));
    if (!generator) {
        VL_GOST_ERR(GOST_F_FILL_GOST_EC_PARAMS, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // The short-circuit chain keeps the order: coordinates are converted before the point is set,
    // and the point and q are ready before they become the generator. OpenSSL rejects coordinates
    // that are not on the curve, so a mistyped constant there ends in this error.
    if (!hexToBn(row->x, x) || !hexToBn(row->y, y) ||
        !EC_POINT_set_affine_coordinates(group.get(), generator.get(), x.get(), y.get(), ctx.get()) ||
        !hexToBn(row->q, q) || !EC_GROUP_set_generator(group.get(), generator.get(), q.get(), cofactor.get())) {
        VL_GOST_ERR(GOST_F_FILL_GOST_EC_PARAMS, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    // Has to come before EC_KEY_set_group, which copies the group; a name set afterwards would not
    // reach the key. The name also keeps apart sets with equal numbers, such as CryptoPro_A and
    // CryptoPro_XchA.
    EC_GROUP_set_curve_name(group.get(), nid);
    if (!EC_KEY_set_group(key, group.get())) {
        VL_GOST_ERR(GOST_F_FILL_GOST_EC_PARAMS, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    return 1;
}

// Several NIDs map to one id because the library id names a curve and not a parameter set. The
// default covers CryptoPro_A, XchA and 2012_256 paramSetB, but a NID from no list gets the same
// answer, so membership has to be tested separately with vl_eng_paramset_in.
int vl_eng_crypt_curve_id(int paramset_nid) {
    switch (paramset_nid) {
    case NID_id_tc26_gost_3410_2012_256_paramSetA: return VL_CRYPT_CURVE_TC26_256_A;
    case NID_id_GostR3410_2001_CryptoPro_B_ParamSet:
    case NID_id_tc26_gost_3410_2012_256_paramSetC: return VL_CRYPT_CURVE_CPRO_B;
    case NID_id_GostR3410_2001_CryptoPro_C_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet:
    case NID_id_tc26_gost_3410_2012_256_paramSetD: return VL_CRYPT_CURVE_CPRO_C;
    case NID_id_tc26_gost_3410_2012_512_paramSetA: return VL_CRYPT_CURVE_TC26_512_A;
    case NID_id_tc26_gost_3410_2012_512_paramSetB: return VL_CRYPT_CURVE_TC26_512_B;
    case NID_id_tc26_gost_3410_2012_512_paramSetC: return VL_CRYPT_CURVE_TC26_512_C;
    default: return VL_CRYPT_CURVE_CPRO_A;
    }
}

// Bytes of a public key as two coordinates: 512 bits are 64 bytes, twice that is 128, and a
// 256-bit curve gives 2 * 32 = 64. Zero marks a NID that is in none of the lists, so callers can
// use it as a support test.
std::size_t vl_eng_paramset_pub_size(int paramset_nid) {
    if (vl_eng_paramset_in(vl_eng_paramsets_2012_512(), paramset_nid)) return 128;
    if (vl_eng_paramset_in(vl_eng_paramsets_2012_256(), paramset_nid) ||
        vl_eng_paramset_in(vl_eng_paramsets_2001(), paramset_nid))
        return 64;
    return 0;
}
