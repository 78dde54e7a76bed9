/*
 * Reads a whole file into memory in binary mode, from the folder named by VL_FUZZ_DATA_DIR, and
 * aborts with the path on stderr when it cannot be opened.
 */
#include "fuzz/support/fuzz_data.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fuzzsupport {

std::vector<unsigned char> dataFile(const std::string &name) {
    const std::string path = std::string(VL_FUZZ_DATA_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fuzz fixture missing: %s\n", path.c_str());
        std::abort();
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace fuzzsupport
