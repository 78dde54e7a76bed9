/*
 * Walks a `pkcs11:` URI from left to right, one attribute per turn: find the name in the table of
 * the current part, cut the value at the next separator, decode it and pass it to the handler. The
 * step from path to query at '?' goes one way. Separators are sought before decoding, so a
 * percent-encoded ';' or '&' stays part of its value. Handler calls already made are not undone
 * when a later attribute proves wrong.
 */
#include "engine/standalone/p11_uri.h"

#include "engine/err.h"

namespace {

struct AttrName {
    vl_eng_string_view name;
    int attr;
};

constexpr char kScheme[] = "pkcs11:";

// No name here begins another one, so the first prefix match is the right one in whatever order
// they stand.
const AttrName kPathAttrs[] = {
    {{"manufacturer=", 13}, VL_ENG_P11_URI_MANUFACTURER},
    {{"serial=", 7}, VL_ENG_P11_URI_SERIAL},
    {{"model=", 6}, VL_ENG_P11_URI_MODEL},
    {{"token=", 6}, VL_ENG_P11_URI_TOKEN},
    {{"id=", 3}, VL_ENG_P11_URI_ID},
    {{"object=", 7}, VL_ENG_P11_URI_OBJECT},
};

const AttrName kQueryAttrs[] = {
    {{"pin-value=", 10}, VL_ENG_P11_URI_PIN_VALUE},
    {{"pin-source=", 11}, VL_ENG_P11_URI_PIN_SOURCE},
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The attribute named at the start of `rest`, or nullptr.
template <std::size_t N>
const AttrName *attrAt(vl_eng_string_view rest, const AttrName (&names)[N]) {
    for (const AttrName &a : names)
        if (rest.starts_with(a.name)) return &a;
    return nullptr;
}

}  // namespace

int vl_eng_p11_uri_decode(vl_eng_string_view value, vl_eng_secure_string &out) {
    // Decoding can only shorten a value, so its raw length is room enough; the real length is set
    // at the end.
    if (!out.set_length(value.size)) {
        VL_ENG_ERR(VL_ENG_F_DECODE_HEX, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < value.size; ++i) {
        char c = value.data[i];
        if (c == '%') {
            // Both digits must lie inside the value, wherever the '%' stands.
            if (value.size - i < 3) {
                out.set_length(0);
                VL_ENG_ERR(VL_ENG_F_DECODE_HEX, VL_ENG_R_WRONG_URI);
                return 0;
            }
            int h = hexDigit(value.data[i + 1]);
            int l = hexDigit(value.data[i + 2]);
            if (h < 0 || l < 0) {
                out.set_length(0);
                VL_ENG_ERR(VL_ENG_F_DECODE_HEX, VL_ENG_R_WRONG_URI);
                return 0;
            }
            // For "%3B", h is 3 and l is 11, which gives 0x3B, a ';'.
            c = static_cast<char>(h << 4 | l);
            i += 2;
        }
        out.set(n++, c);
    }
    out.set_length(n);
    return 1;
}

int vl_eng_parse_p11_uri(const char *uri, std::size_t len, vl_eng_p11_uri_handler handler, void *context) {
    const vl_eng_string_view text(uri, uri != nullptr ? len : 0);
    const vl_eng_string_view scheme(kScheme, sizeof kScheme - 1);
    if (!text.starts_with(scheme)) {
        VL_ENG_ERR(VL_ENG_F_PARSE_KEY_URI, VL_ENG_R_WRONG_URI);
        return 0;
    }
    std::size_t pos = scheme.size;
    if (pos == text.size) return 1;
    bool query = false;
    for (;;) {
        const vl_eng_string_view rest = text.sub(pos);
        const AttrName *attr = query ? attrAt(rest, kQueryAttrs) : attrAt(rest, kPathAttrs);
        if (attr == nullptr) {
            VL_ENG_ERR(VL_ENG_F_PARSE_ATTR, VL_ENG_R_WRONG_URI);
            return 0;
        }
        const std::size_t start = pos + attr->name.size;
        // In the query only '&' ends a value, so a ';' or '?' there belongs to it.
        std::size_t end = text.find_first_of(query ? vl_eng_string_view("&", 1) : vl_eng_string_view(";?", 2), start);
        if (end == vl_eng_string_view::npos) end = text.size;
        vl_eng_secure_string value;
        if (!vl_eng_p11_uri_decode(text.sub(start, end - start), value)) return 0;
        int r = handler(context, attr->attr, value);
        if (r < 1) return r;
        // A separator at the very end does not finish the parse: after "id=%01;" the rest is
        // empty, matches no name and is refused.
        if (end == text.size) return 1;
        if (text.data[end] == '?') query = true;
        pos = end + 1;
    }
}
