// Drives the response reading and the status-line parse with arbitrary server bytes,
// cut into reads of sizes the input itself chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "web/SocketHttpClient.h"

namespace {

class FuzzSource : public vocari::SocketHttpClient::ByteSource {
  public:
    FuzzSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    long receive(char* buffer, size_t size) override {
        if (size == 0) return -1;
        if (offset_ >= size_) return end_;
        // One byte picks the length of the next read, so splits land everywhere.
        const size_t want = 1 + data_[offset_++] % 64 * 97;
        const size_t n = std::min({want, size, size_ - offset_});
        std::memcpy(buffer, data_ + offset_, n);
        offset_ += n;
        return static_cast<long>(n);
    }
    void endWith(long value) { end_ = value; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    long end_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FuzzSource source(data + 1, size - 1);
    source.endWith(data[0] & 1 ? vocari::SocketHttpClient::ByteSource::kTimedOut : 0);
    std::string response;
    const long result = vocari::SocketHttpClient::readResponse(source, response);
    if (result >= 0 && static_cast<size_t>(result) != response.size()) __builtin_trap();
    if (result < 0 && !response.empty()) __builtin_trap();

    const vocari::HttpStatus status = vocari::parseStatusLine(response);
    if (status.ok) {
        if (status.headersBegin > response.size()) __builtin_trap();
        if (status.bodyBegin && *status.bodyBegin > response.size()) __builtin_trap();
    }
    vocari::contentLengthOf(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
