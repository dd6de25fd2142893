// The HTTP client's whole receive loop over server bytes from memory: heads, interim
// responses, redirects (each connection is answered with the same bytes), cookies, bodies
// of announced length, chunked or read up to the close, and the two ways a TLS stream
// ends. The last input byte chooses how the GET goes:
//
//   bit 0  the stream ends with a cut, which the TLS layer reports as an error (else a
//          clean close_notify)
//   bit 1  through a proxy: the absolute URL in the request line, or for https (bit 4) a
//          CONNECT tunnel, whose TLS over these bytes then fails
//   bit 2  with a proxy logon (support/fake_proxy_logon.h: its handshakes take the
//          challenge "Qw==", the store holds a credential, the prompt answers twice): the
//          407 turns on kept and new connections
//   bit 3  continuing a cut download: the rest of a 1000-byte package from byte 900 with
//          If-Range, the answer judged as the download worker judges it (206, range, size)
//
// Nothing may crash, hang, read out of bounds or grow without limit; every way out is a
// return or a client error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "download/package_answer.h"
#include "platform/http/http_client.h"
#include "support/fake_proxy_logon.h"
#include "support/memory_transport.h"

namespace {

using namespace corva;

constexpr std::int64_t kKeptBytes = 900;
constexpr std::uint64_t kPackageSize = 1000;
constexpr char kKeptVersion[] = "\"v1\"";

// Counts the body; with a range, takes only the answer the worker takes, and no more than
// the package's size, as the worker does.
class PackageSink final : public http::THttpBodySink {
 public:
  explicit PackageSink(bool continuing) : FContinuing(continuing) {}

  void Begin(const http::TResponseHead& head) override {
    if (!FContinuing) return;
    const TPackageAnswer answer = JudgePackageAnswer(head, kKeptBytes, kPackageSize, kKeptVersion);
    if (answer == TPackageAnswer::kWrongRange || answer == TPackageAnswer::kWrongSize)
      throw TFailure(TFailureKind::kPackageRange, "not an answer the download takes");
    FSize = answer == TPackageAnswer::kContinuation ? kKeptBytes : 0;
  }

  void Write(const char*, std::size_t size) override {
    if (FContinuing && size > kPackageSize - FSize) throw TFailure(TFailureKind::kPackageSize, "past the package");
    FSize += size;
  }

 private:
  bool FContinuing;
  std::uint64_t FSize = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const unsigned mode = size > 0 ? data[size - 1] : 0;
  const bool cut = (mode & 1) != 0, proxied = (mode & 2) != 0, logon = (mode & 4) != 0, continuing = (mode & 8) != 0;
  const bool https = proxied && (mode & 16) != 0;

  http::THttpClient client;
  client.OpenTcp = [bytes, cut](const std::string&, std::uint16_t, net::Milliseconds) {
    return std::make_unique<test::TMemoryTransport>(bytes, cut);
  };
  client.OnWorkBegin = [](std::int32_t) {};
  client.OnWork = [](std::int64_t) {};
  if (proxied) {
    client.ResolveProxy = [](const http::THttpUrl&) {
      return http::TProxyRoutes{http::TProxyAddress{"proxy.corp", 3128}};
    };
  }
  if (logon) {
    auto fake = std::make_unique<test::TFakeProxyLogon>();
    fake->saved = {"saved", "pw-saved"};
    fake->answers = {{"typed", "pw-typed", true}, {"again", "pw-again", false}};
    client.ProxyLogon = std::move(fake);
  }
  http::TRequestOptions options;
  if (continuing) options.range = http::TRangeRequest{kKeptBytes, kKeptVersion};
  PackageSink sink(continuing);
  try {
    client.Get(https ? "https://www.example.com/dir/package.zip" : "http://www.example.com:8080/dir/package.zip?v=1",
               sink, options);
  } catch (const TFailure&) {
  }
  return 0;
}
