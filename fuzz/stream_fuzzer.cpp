// A live stream through the exported functions. The input's first byte chooses the
// header length (none, 60, 72, or a length from the next byte), whether the magic is made
// right (so that the checks behind it are reached), whether the header pointer is null
// and whether to play first; the header's bytes follow. The rest is handed to QELVANO_InputData in pieces, each preceded by its size.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/stream_header.h"
#include "fuzz/api_setup.h"
#include "fuzz/fuzzer.h"
#include "fuzz/input.h"

namespace {

constexpr int32_t kPort = 11;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qelvano;
    fuzz::SetUpLibrary();
    fuzz::Input in(data, size);

    const uint8_t choice = in.U8();
    uint32_t length = 0;
    switch (choice & 3) {
    case 0: length = 0; break;
    case 1: length = format::kStreamHeaderV1Size; break;
    case 2: length = format::kStreamHeaderV2Size; break;
    case 3: length = in.U8(); break;
    }
    const auto bytes = in.Take(length);
    // The header as a block of exactly its length, so that a read past it is seen.
    std::vector<uint8_t> header(bytes.begin(), bytes.end());
    header.resize(length);
    if ((choice & 4) && length >= format::kMagicSize)
        std::memcpy(header.data(), format::kMagic, sizeof format::kMagic);
    const uint8_t *headerPointer = (choice & 8) ? nullptr : header.data();

    const int32_t opened = QELVANO_OpenStream(kPort, headerPointer, length);
    if (opened != QELVANO_OK)
        return 0;
    // Bytes are taken only while playing; unless asked to play first, they go to a
    // stream that is open but not playing.
    if (choice & 16)
        QELVANO_Play(kPort, 0);
    while (!in.Empty()) {
        const uint16_t pieceSize = in.U16();
        const auto piece = in.Take(pieceSize);
        std::vector<uint8_t> copy(piece.begin(), piece.end());
        if (copy.empty() && (pieceSize & 1))
            QELVANO_InputData(kPort, nullptr, pieceSize);
        else
            QELVANO_InputData(kPort, copy.data(), uint32_t(copy.size()));
    }
    QELVANO_Stop(kPort);
    if (QELVANO_CloseStream(kPort) != QELVANO_OK)
        std::abort();
    return 0;
}
