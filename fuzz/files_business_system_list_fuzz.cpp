// Business-system list files (a CMS message with the list text, as PEM, DER
// or bare Base64) and list texts as tokens and files carry them: the
// message reader, the Windows-1251 text and its lines. Rows that were read
// and can be written again read back as the same rows.
#include "fuzz/support/fuzz_input.h"

#include "files/business_system_list.h"
#include "files/business_system_list_file.h"
#include "token/engine_startup.h"

#include <openssl/err.h>

#include <cstdint>
#include <exception>
#include <vector>

namespace {

bool sameRows(const std::vector<BusinessSystem> &a, const std::vector<BusinessSystem> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].toLine() != b[i].toLine()) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    loadEngine();
    return 0;
}

// First byte: 0 a list file, anything else a list text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzsupport::FuzzInput in(data, size);
    const bool file = in.byte() == 0;
    const std::vector<std::uint8_t> rest = in.rest();
    const QByteArray bytes(reinterpret_cast<const char *>(rest.data()), static_cast<int>(rest.size()));
    std::vector<BusinessSystem> rows;
    try {
        if (file)
            appendBusinessSystemListFileBytes(bytes, rows);
        else
            appendBusinessSystemListText(bytes, rows);
    } catch (const std::exception &) {
        ERR_clear_error();
        return 0;
    }
    QByteArray written;
    try {
        written = businessSystemListText(rows);
    } catch (const std::exception &) {
        return 0;  // a value the list text cannot hold
    }
    std::vector<BusinessSystem> again;
    appendBusinessSystemListText(written, again);
    if (!sameRows(rows, again)) __builtin_trap();
    return 0;
}
