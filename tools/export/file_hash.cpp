#include "tools/export/file_hash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace qelvano::exporter {

std::string Sha256OfFile(const std::string &path, std::string &error)
{
    struct ShaFree {
        void operator()(AVSHA *s) const noexcept { av_free(s); }
    };
    std::unique_ptr<AVSHA, ShaFree> sha(av_sha_alloc());
    std::unique_ptr<FILE, int (*)(FILE *)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!sha || !in || av_sha_init(sha.get(), 256) < 0) {
        error = std::strerror(sha ? errno : ENOMEM);
        return {};
    }
    std::vector<uint8_t> buffer(1 << 20);
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0;)
        av_sha_update(sha.get(), buffer.data(), n);
    if (std::ferror(in.get())) {
        error = std::strerror(errno);
        return {};
    }
    uint8_t digest[32];
    av_sha_final(sha.get(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

} // namespace qelvano::exporter
