// The curve parameter rows: the seven public curves plus the two test
// curves of GOST R 34.10's own examples (reachable only from inside the
// library and its tests).
#pragma once

#include <cstddef>

namespace vlcrypt {

enum class FieldReduction {
    FoldMinus,   // p = 2^w - c
    FoldPlus,    // p = 2^(w-1) + c
    Montgomery,  // any other odd p
};

struct CurveParams {
    int id;
    std::size_t key_size;    // bytes
    int cofactor;
    FieldReduction reduction;
    bool a_is_minus_3;       // selects the a = -3 doubling
    // Big-endian hexadecimal, as published.
    const char *p, *a, *b, *q, *x, *y;
};

// Internal ids of the test curves.
enum { kTestCurve256 = 1000, kTestCurve512 = 1001 };

// Null for an unknown id; the test curves are found by their internal ids.
const CurveParams *curve_params(int id);

// The seven public rows, for tests that check every row.
const CurveParams *curve_rows(std::size_t *count);

}  // namespace vlcrypt
