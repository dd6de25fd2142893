// The HTTP client's whole receive loop over server bytes from memory: heads, interim
// responses, redirects (each connection is answered with the same bytes), cookies, bodies
// of announced length, chunked or read up to the close, and the two ways a TLS stream
// ends (the last input byte chooses): a clean close_notify or a cut, which the TLS layer
// reports as an error. Nothing may crash, hang, read out of bounds or grow without limit;
// every way out is a return or a client error.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "platform/http/http_client.h"

namespace {

using corva::http::TTransport;

// Hands out the input in pieces of varying size, then ends the stream as a TLS layer does:
// 0 for a close_notify (and every receive after it), TTlsError for a cut.
class MemoryTransport final : public TTransport {
 public:
  MemoryTransport(std::string_view bytes, bool cut) : bytes_(bytes), cut_(cut) {}
  void SendAll(const char*, std::size_t, corva::net::Milliseconds) override {}
  std::size_t ReceiveSome(char* buffer, std::size_t capacity, corva::net::Milliseconds) override {
    if (bytes_.empty() && cut_)
      throw corva::http::TTlsError(corva::net::TErrorKind::kTlsCut,
                                   "TLS: the server closed the connection without close_notify");
    const std::size_t piece = std::min({capacity, bytes_.size(), std::size_t{1} + (at_ * 7919) % 4096});
    std::memcpy(buffer, bytes_.data(), piece);
    bytes_.remove_prefix(piece);
    ++at_;
    return piece;
  }

 private:
  std::string_view bytes_;
  bool cut_;
  std::size_t at_ = 0;
};

class CountingSink final : public corva::http::THttpBodySink {
 public:
  void Write(const char*, std::size_t size) override { size_ += size; }

 private:
  std::size_t size_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool cut = size > 0 && (data[size - 1] & 1) != 0;
  corva::http::THttpClient client;
  client.OpenTcp = [bytes, cut](const std::string&, std::uint16_t, corva::net::Milliseconds) {
    return std::make_unique<MemoryTransport>(bytes, cut);
  };
  client.OnWorkBegin = [](std::int32_t) {};
  client.OnWork = [](std::int64_t) {};
  CountingSink sink;
  try {
    client.Get("http://www.example.com:8080/dir/package.zip?v=1", sink);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
