// pkcs11: URIs as the standalone key loaders and the random-token setting
// read them. Any bytes must parse or be refused without reading outside
// them; a URI that parses must parse again, to the same attributes, after
// every value is percent-encoded afresh.
#include "engine/standalone/p11_uri.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using Attributes = std::vector<std::pair<int, std::string>>;

int collect(void *context, int attr, const vl_eng_secure_string &value)
{
    static_cast<Attributes *>(context)->emplace_back(attr, std::string(value.data(), value.size()));
    return 1;
}

const char *nameOf(int attr)
{
    switch (attr) {
    case VL_ENG_P11_URI_MANUFACTURER: return "manufacturer";
    case VL_ENG_P11_URI_SERIAL: return "serial";
    case VL_ENG_P11_URI_MODEL: return "model";
    case VL_ENG_P11_URI_TOKEN: return "token";
    case VL_ENG_P11_URI_ID: return "id";
    case VL_ENG_P11_URI_OBJECT: return "object";
    case VL_ENG_P11_URI_PIN_VALUE: return "pin-value";
    case VL_ENG_P11_URI_PIN_SOURCE: return "pin-source";
    }
    __builtin_trap();
}

std::string encoded(const std::string &value)
{
    std::string out;
    char hex[4];
    for (unsigned char c : value) {
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

// Path attributes first, joined by ';', then the query ones after '?',
// joined by '&', in the order they were read.
std::string rebuilt(const Attributes &attributes)
{
    std::string path;
    std::string query;
    for (const auto &[attr, value] : attributes) {
        const bool inQuery = attr == VL_ENG_P11_URI_PIN_VALUE || attr == VL_ENG_P11_URI_PIN_SOURCE;
        std::string &part = inQuery ? query : path;
        if (!part.empty())
            part += inQuery ? '&' : ';';
        part += std::string(nameOf(attr)) + '=' + encoded(value);
    }
    return "pkcs11:" + path + (query.empty() ? "" : "?" + query);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A copy of exactly `size` bytes, so that ASan sees any read past them.
    std::vector<char> uri(data, data + size);
    Attributes first;
    if (vl_eng_parse_p11_uri(uri.data(), uri.size(), collect, &first) != 1)
        return 0;
    if (first.empty())
        return 0;
    Attributes again;
    const std::string text = rebuilt(first);
    if (vl_eng_parse_p11_uri(text.data(), text.size(), collect, &again) != 1 || again != first)
        __builtin_trap();
    return 0;
}
