// The HTTP client's whole receive loop over server bytes from memory: heads, interim
// responses, redirects (each connection is answered with the same bytes), cookies, bodies
// of announced length, chunked or read up to the close, and the two ways a TLS stream
// ends (the last input byte chooses): a clean close_notify or a cut, which the TLS layer
// reports as an error. Nothing may crash, hang, read out of bounds or grow without limit;
// every way out is a return or a client error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/http/http_client.h"
#include "support/memory_transport.h"

namespace {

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
    return std::make_unique<corva::test::TMemoryTransport>(bytes, cut);
  };
  client.OnWorkBegin = [](std::int32_t) {};
  client.OnWork = [](std::int64_t) {};
  CountingSink sink;
  try {
    client.Get("http://www.example.com:8080/dir/package.zip?v=1", sink);
  } catch (const corva::TFailure&) {
  }
  return 0;
}
