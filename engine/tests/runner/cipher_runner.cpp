// Test tool: runs many cipher jobs through OpenSSL's EVP interface in one
// process, with whatever engine the configuration in OPENSSL_CONF makes the
// default, the way `openssl enc` would run them one process each.
//
// One job per line on standard input:
//   enc|dec CIPHER KEY_HEX IV_HEX|- PAD(0|1) CHUNK(0: all at once) IN_FILE OUT_FILE
// The output file is written only when the job succeeded; each failed job
// prints "FAIL <line>" on standard output. The exit code is 0 unless a line
// could not be read.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

using Bytes = std::vector<unsigned char>;

bool fromHex(const std::string &hex, Bytes &out) {
    out.clear();
    if (hex == "-") return true;
    if (hex.size() % 2) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return false;
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

bool runJob(bool encrypt, const char *name, const Bytes &key, const Bytes &iv, bool pad, std::size_t chunk,
            const Bytes &in, Bytes &out) {
    const EVP_CIPHER *cipher = EVP_get_cipherbyname(name);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ok = cipher != nullptr && ctx != nullptr &&
              EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
              static_cast<std::size_t>(EVP_CIPHER_key_length(cipher)) == key.size() &&
              static_cast<std::size_t>(EVP_CIPHER_iv_length(cipher)) == iv.size() &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1) == 1;
    out.assign(in.size() + 64, 0);
    std::size_t written = 0;
    const std::size_t step = chunk != 0 ? chunk : (in.empty() ? 1 : in.size());
    for (std::size_t pos = 0; ok && pos < in.size(); pos += step) {
        int n = 0;
        const std::size_t take = std::min(step, in.size() - pos);
        ok = EVP_CipherUpdate(ctx, out.data() + written, &n, in.data() + pos, static_cast<int>(take)) == 1;
        written += static_cast<std::size_t>(n);
    }
    int n = 0;
    ok = ok && EVP_CipherFinal_ex(ctx, out.data() + written, &n) == 1;
    out.resize(written + static_cast<std::size_t>(n));
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

}  // namespace

int main() {
    if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) {
        std::cerr << "cipher_runner: the configuration did not load\n";
        return 2;
    }
    std::string line;
    int number = 0;
    while (std::getline(std::cin, line)) {
        ++number;
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string dir, name, keyHex, ivHex, inPath, outPath;
        int pad = 0;
        std::size_t chunk = 0;
        Bytes key, iv;
        if (!(fields >> dir >> name >> keyHex >> ivHex >> pad >> chunk >> inPath >> outPath) ||
            (dir != "enc" && dir != "dec") || !fromHex(keyHex, key) || !fromHex(ivHex, iv)) {
            std::cerr << "cipher_runner: bad line " << number << "\n";
            return 2;
        }
        std::ifstream inFile(inPath, std::ios::binary);
        if (!inFile.is_open()) {
            std::cout << "FAIL " << number << "\n";
            continue;
        }
        Bytes in((std::istreambuf_iterator<char>(inFile)), std::istreambuf_iterator<char>());
        Bytes out;
        if (!runJob(dir == "enc", name.c_str(), key, iv, pad != 0, chunk, in, out)) {
            std::cout << "FAIL " << number << "\n";
            continue;
        }
        std::ofstream(outPath, std::ios::binary).write(reinterpret_cast<const char *>(out.data()),
                                                      static_cast<std::streamsize>(out.size()));
    }
    return 0;
}
