// A running digest computation of the engine; the software form is in
// soft/digester.h. An empty digester is a null pointer.
#pragma once

#include <cstddef>

class vl_eng_digester {
public:
    virtual ~vl_eng_digester() = default;  // destroy
    vl_eng_digester(const vl_eng_digester &) = delete;
    vl_eng_digester &operator=(const vl_eng_digester &) = delete;

    // A copy that continues independently, or nullptr after an error entry.
    virtual vl_eng_digester *clone() const = 0;
    virtual int update(const void *data, std::size_t len) = 0;
    // Writes `len` bytes (the digest's result size).
    virtual int final(unsigned char *out, std::size_t len) = 0;

protected:
    vl_eng_digester() = default;
};
