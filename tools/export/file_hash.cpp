#include "tools/export/file_hash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace qelvano::exporter {

std::string Sha256OfFile(const std::string &path, std::string &error)
{
    // OpenSSL's digest uses the processor's SHA instructions where it has them: the hash
    // then costs a small part of the export, where a plain one costs as much again.
    struct ContextFree {
        void operator()(EVP_MD_CTX *c) const noexcept { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> sha(EVP_MD_CTX_new());
    std::unique_ptr<FILE, int (*)(FILE *)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in) {
        error = std::strerror(errno);
        return {};
    }
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) {
        error = "the SHA-256 digest cannot be made";
        return {};
    }
    std::vector<uint8_t> buffer(1 << 20);
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0;)
        EVP_DigestUpdate(sha.get(), buffer.data(), n);
    if (std::ferror(in.get())) {
        error = std::strerror(errno);
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(sha.get(), digest, &length) != 1 || length != 32) {
        error = "the SHA-256 digest failed";
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

} // namespace qelvano::exporter
