// Any bytes a peer sends as iLBC must decode without fault: the first byte picks the
// frame length (38 or 50 bytes) and whether the enhancer runs, the rest is cut into
// frames, and a frame whose first byte is odd is also followed by a concealed one.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/IlbcDecoder.h"

using namespace vocari::codec::ilbc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const ModeInfo& mode = (data[0] & 1) ? kMode30 : kMode20;
    Decoder decoder(mode, (data[0] & 2) != 0);
    std::vector<int16_t> out(static_cast<size_t>(mode.blockLength));
    const size_t bytes = static_cast<size_t>(mode.bytes);
    for (size_t at = 1; at + bytes <= size; at += bytes) {
        decoder.decode(data + at, out.data());
        if (data[at] & 1) decoder.conceal(out.data());
    }
    return 0;
}
