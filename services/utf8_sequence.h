#pragma once
// The byte rules of well-formed UTF-8 (RFC 3629): no overlong form, no
// surrogate, nothing above U+10FFFF.
#include <QtGlobal>

namespace utf8sequence {

// The length of the sequence a byte begins (1 for ASCII), or 0 when it
// begins none.
int sequenceLength(uchar lead);

// Whether the `count` bytes at `in` begin a well-formed sequence, whole or not.
bool beginsWellFormed(const uchar *in, int count);

// The length of the well-formed sequence at the start of the `left` bytes at
// `in`, or 0.
int wellFormedLength(const uchar *in, int left);

}  // namespace utf8sequence
