// The `pkcs11:` URI parser, its percent-decoding, and the byte strings and
// PKCS#11 templates of standalone mode.
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/err.h"
#include "engine/p11/template.h"
#include "engine/standalone/p11_uri.h"
#include "engine/standalone/secure_string.h"
#include "engine/tests/engine_support.h"

namespace {

using vlengtest::hadError;
using Attrs = std::vector<std::pair<int, std::string>>;

// Returning 1 lets the parse go on. The value is copied by its size and not as a C string, so a
// decoded zero byte, as in `id=%00`, reaches the comparison.
int collect(void *context, int attr, const vl_eng_secure_string &value) {
    static_cast<Attrs *>(context)->emplace_back(attr, std::string(value.data(), value.size()));
    return 1;
}

// The text in a buffer of exactly its length, so that under AddressSanitizer
// a read past it is caught.
int parse(const std::string &uri, Attrs &attrs) {
    std::vector<char> exact(uri.begin(), uri.end());
    // `attrs` travels as the handler's context and comes back to `collect` as a void pointer.
    return vl_eng_parse_p11_uri(exact.data(), exact.size(), collect, &attrs);
}

class P11Uri : public vlengtest::EmptyErrorQueueTest {};

TEST_F(P11Uri, AttributesInOrderWithDecodedValues) {
    struct Case {
        std::string uri;
        Attrs attrs;
    };
    // With no attributes at all the parse still succeeds, and `object=` reports an empty value
    // instead of being left out. `%01%fF` shows that hex digits of either case decode, here to the
    // two bytes 01 and ff.
    const Case cases[] = {
        {"pkcs11:", {}},
        {"pkcs11:token=vl%20token;object=signer?pin-value=12345678",
         {{VL_ENG_P11_URI_TOKEN, "vl token"}, {VL_ENG_P11_URI_OBJECT, "signer"}, {VL_ENG_P11_URI_PIN_VALUE, "12345678"}}},
        {"pkcs11:manufacturer=A;serial=B;model=C;token=D;id=%01%fF;object=",
         {{VL_ENG_P11_URI_MANUFACTURER, "A"},
          {VL_ENG_P11_URI_SERIAL, "B"},
          {VL_ENG_P11_URI_MODEL, "C"},
          {VL_ENG_P11_URI_TOKEN, "D"},
          {VL_ENG_P11_URI_ID, std::string("\x01\xff", 2)},
          {VL_ENG_P11_URI_OBJECT, ""}}},
        // '&' belongs to a path value, '?' and ';' to a query value.
        {"pkcs11:object=a&b?pin-source=file:/x?y;z&pin-value=%41",
         {{VL_ENG_P11_URI_OBJECT, "a&b"}, {VL_ENG_P11_URI_PIN_SOURCE, "file:/x?y;z"}, {VL_ENG_P11_URI_PIN_VALUE, "A"}}},
        {"pkcs11:id=%00", {{VL_ENG_P11_URI_ID, std::string(1, '\0')}}},
    };
    for (const Case &c : cases) {
        Attrs got;
        EXPECT_EQ(parse(c.uri, got), 1) << c.uri;
        EXPECT_EQ(got, c.attrs) << c.uri;
    }
}

TEST_F(P11Uri, MalformedUrisAreRefused) {
    struct Case {
        std::string uri;
        const char *func;
    };
    // The function named in each row is the stage that has to refuse the text: parse_key_uri for
    // the scheme, which is matched by case, parse_attr for an attribute's name or place, and
    // decode_hex for a broken escape. An empty attribute after a trailing ';' is refused too.
    const Case cases[] = {
        {"pkcs11", "parse_key_uri"},
        {"PKCS11:token=a", "parse_key_uri"},
        {"pkcs11:id", "parse_attr"},
        {"pkcs11:colour=red", "parse_attr"},
        {"pkcs11:token=a?id=%01", "parse_attr"},      // id belongs to the path
        {"pkcs11:pin-value=1", "parse_attr"},         // pin-value belongs to the query
        {"pkcs11:token=a;", "parse_attr"},
        {"pkcs11:object=signer%4", "decode_hex"},     // one digit at the very end
        {"pkcs11:object=a%4;id=%01", "decode_hex"},   // the second digit would be the separator
        {"pkcs11:object=a%", "decode_hex"},
        {"pkcs11:object=%g1", "decode_hex"},
        {"pkcs11:token=a?pin-value=%2", "decode_hex"},
    };
    for (const Case &c : cases) {
        Attrs got;
        EXPECT_EQ(parse(c.uri, got), 0) << c.uri;
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_URI, c.func)) << c.uri;
    }
}

TEST_F(P11Uri, AHandlerResultBelowOneEndsTheParse) {
    int calls = 0;
    // The lambda captures nothing, so it can serve as a plain function pointer; its counter comes
    // in through the context.
    auto refuseSecond = [](void *context, int, const vl_eng_secure_string &) {
        return ++*static_cast<int *>(context) == 2 ? -7 : 1;
    };
    // The text has 28 characters. The handler accepts `token`, answers -7 for `object`, and that
    // number comes back unchanged; `id` is never handed over, so the count stays at 2.
    EXPECT_EQ(vl_eng_parse_p11_uri("pkcs11:token=a;object=b;id=c", 28, refuseSecond, &calls), -7);
    EXPECT_EQ(calls, 2);
}

TEST_F(P11Uri, AnyBytesAreReadWithinTheirLength) {
    // Run under AddressSanitizer this finds reads past the given bytes: each
    // text is copied into a buffer of exactly its length.
    std::mt19937 rng(3);
    // Drawing from the characters of real URIs makes separators, escapes and attribute names
    // likely, which evenly spread bytes would seldom form.
    std::string alphabet = "pkcs11:%;?&=0123456789abcdefABCDEFgtoken-idobjectpinvaluesource";
    // Appended by itself, because a zero inside the literal would end the string there.
    alphabet += '\0';
    const std::string heads[] = {"pkcs11:", "pkcs11:object=", "pkcs11:token=a?pin-value=", "pkcs11:id=%"};
    for (int i = 0; i < 20000; ++i) {
        // The heads take turns, 5000 texts each, and put the random tail of up to 11 characters
        // straight into a value, a query value or an unfinished escape.
        std::string text = heads[static_cast<std::size_t>(i) % 4];
        const std::size_t extra = rng() % 12;
        for (std::size_t k = 0; k < extra; ++k) text += alphabet[rng() % alphabet.size()];
        std::vector<char> exact(text.begin(), text.end());
        Attrs got;
        int r = vl_eng_parse_p11_uri(exact.data(), exact.size(), collect, &got);
        // `collect` answers only 1, so no other result can come from the handler: a text is either
        // parsed or refused.
        EXPECT_TRUE(r == 0 || r == 1);
    }
    // Refused texts leave entries in OpenSSL's error queue, which would otherwise outlive this
    // test.
    ERR_clear_error();
}

TEST(P11UriDecode, PercentEscapes) {
    vl_eng_secure_string out;
    ASSERT_EQ(vl_eng_p11_uri_decode({"%41b%2F%2f", 10}, out), 1);
    // The ten characters become four: `%41` is 'A', 'b' stands for itself, and `%2F` and `%2f`
    // both give '/'.
    EXPECT_EQ(std::string(out.data(), out.size()), "Ab//");
    EXPECT_EQ(vl_eng_p11_uri_decode({"ab%4", 4}, out), 0);
    // A failed decode leaves the output empty: neither "Ab//" from the call before nor the "ab"
    // ahead of the broken escape remains.
    EXPECT_EQ(out.size(), 0u);
    ERR_clear_error();
}

TEST(StandaloneStrings, GrowKeepZeroAndView) {
    vl_eng_secure_string s;
    EXPECT_TRUE(s.empty());
    // Even a string that was never assigned hands out a terminated buffer, not null.
    EXPECT_STREQ(s.data(), "");
    ASSERT_TRUE(s.assign({"abc", 3}));
    ASSERT_TRUE(s.set_length(100));  // regrows
    EXPECT_EQ(s.size(), 100u);
    EXPECT_EQ(std::string(s.data(), 3), "abc");
    EXPECT_EQ(s.data()[99], '\0');
    // Index 100 is one past the length: the terminator is kept there in addition to the 100 bytes.
    EXPECT_EQ(s.data()[100], '\0');
    ASSERT_TRUE(s.set_length(2));
    // Shortening puts a new terminator over the old 'c'.
    EXPECT_STREQ(s.data(), "ab");
    vl_eng_string_view v = s.view();
    EXPECT_TRUE(v.starts_with({"a", 1}));
    EXPECT_FALSE(v.starts_with({"abc", 3}));
    EXPECT_TRUE(v == vl_eng_string_view("ab", 2));
    // The search starts at index 2, so the ';' at index 1 is passed over and the '?' at 3 is
    // found.
    EXPECT_EQ(vl_eng_string_view("a;b?c", 5).find_first_of({";?", 2}, 2), 3u);
    // A count past the end is cut to what is there, "bc", and a start past the end gives an empty
    // view.
    EXPECT_EQ(vl_eng_string_view("abc", 3).sub(1, 99).size, 2u);
    EXPECT_EQ(vl_eng_string_view("abc", 3).sub(9).size, 0u);
}

TEST(P11Template, OwnsAlignedCopiesAndCopiesRepointed) {
    vl_eng_p11_template t;
    const std::string label = "a label";
    ASSERT_EQ(t.add_bytes(CKA_LABEL, label.data(), label.size()), 1);
    ASSERT_EQ(t.add_ulong(CKA_CLASS, CKO_PUBLIC_KEY), 1);
    // Enough values to move the buffer more than once.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(t.add_bytes(CKA_ID, "\x01\x02\x03", 3), 1);
    // One label, one class and 40 ids.
    ASSERT_EQ(t.count(), 42u);
    const CK_ATTRIBUTE *a = t.attributes();
    // Read after the additions, the first value shows that its pointer was kept right while the
    // buffer moved.
    EXPECT_EQ(std::string(static_cast<const char *>(a[0].pValue), a[0].ulValueLen), label);
    EXPECT_EQ(*static_cast<const CK_ULONG *>(a[1].pValue), CKO_PUBLIC_KEY);
    for (CK_ULONG i = 0; i < t.count(); ++i)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a[i].pValue) % alignof(CK_ULONG), 0u) << i;

    // A number after a one-byte value (a URI's "id=%01", then the class) is
    // where a library reads it as a CK_ULONG.
    vl_eng_p11_template search;
    ASSERT_EQ(search.add_bytes(CKA_ID, "\x01", 1), 1);
    ASSERT_EQ(search.add_ulong(CKA_CLASS, CKO_PRIVATE_KEY), 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(search.attributes()[1].pValue) % alignof(CK_ULONG), 0u);

    vl_eng_p11_template copy;
    ASSERT_EQ(copy.copy_from(t), 1);
    ASSERT_EQ(copy.add_ulong(CKA_KEY_TYPE, 7), 1);
    ASSERT_EQ(copy.count(), 43u);
    const CK_ATTRIBUTE *c = copy.attributes();
    // The copy must point into its own buffer, or it would dangle once `t` is gone or has moved
    // its values.
    EXPECT_NE(c[0].pValue, a[0].pValue);
    EXPECT_EQ(std::string(static_cast<const char *>(c[0].pValue), c[0].ulValueLen), label);
    // Index 41 is the last id, after the label at 0, the class at 1 and the other 39 ids.
    EXPECT_EQ(std::string(static_cast<const char *>(c[41].pValue), 3), "\x01\x02\x03");
    // Adding the key type to the copy must not change the template it came from.
    EXPECT_EQ(t.count(), 42u);
}

}  // namespace
