#pragma once

// Reading HTTP/1.1 responses: the status line and header block, chunk-size lines, and the
// rules that follow from a head (how its body ends, whether it redirects). Plain functions
// over bytes; the socket loop lives in http_client.
//
// Every line is bounded by kMaxLineLength and a head by kMaxHeaderCount lines, so a server
// cannot make the client buffer without end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corva::http {

inline constexpr std::size_t kMaxLineLength = 8 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 128;

struct THttpHeader {
  std::string name;
  std::string value;
};

// Header names compare without regard to case.
bool IsHeaderName(std::string_view name, std::string_view expected);

// HTTP's blanks (space, tab) and the characters of a token (a header's name, a scheme).
bool IsBlank(char c);
std::string_view TrimBlanks(std::string_view text);
bool IsTokenCharacter(char c);

// The status of a proxy that asks for a logon.
inline constexpr int kProxyAuthenticationRequired = 407;

struct TResponseHead {
  int status = 0;
  std::vector<THttpHeader> headers;

  // The value of the first header of that name.
  const std::string* Find(std::string_view name) const;
};

enum class TParseStatus {
  kIncomplete,  // more bytes needed
  kComplete,
  kMalformed,  // not a status line, a header line without a colon, a bad chunk size
  kTooLarge,   // a line or a head beyond the limits
};

struct THeadParse {
  TParseStatus status = TParseStatus::kIncomplete;
  TResponseHead head;
  std::size_t consumed = 0;  // bytes of the head, with its empty line, when complete
};

// Parses the head at the start of `bytes` (status line, header lines, empty line). Lines
// end with LF, optionally preceded by CR; a line starting with space or tab continues the
// header before it.
THeadParse ParseResponseHead(std::string_view bytes);

// The status of "HTTP/<digit>.<digit> <3 digits>[ reason]".
std::optional<int> ParseStatusLine(std::string_view line);

// "name: value" with surrounding blanks removed from the value.
std::optional<THttpHeader> ParseHeaderLine(std::string_view line);

// The size in a chunk-size line ("1a2b[;extension]"), when it is hex and fits in a signed
// 32-bit number.
std::optional<std::int32_t> ParseChunkSizeLine(std::string_view line);

// Position just after the first LF in `bytes`: kIncomplete when there is none yet,
// kTooLarge when the line is longer than kMaxLineLength.
struct TLineScan {
  TParseStatus status = TParseStatus::kIncomplete;
  std::size_t length = 0;  // with its line end
};
TLineScan ScanLine(std::string_view bytes);
// The line without its CR LF or LF.
std::string_view TrimLineEnd(std::string_view line);

enum class TBodyKind {
  kNone,        // 1xx, 204, 304, or a Content-Length of 0
  kLength,      // a Content-Length of up to 2^63-1 (one value repeated, "5, 5" or in
                // several headers, counts once)
  kChunked,     // Transfer-Encoding ending in "chunked", whatever the Content-Length says
  kUntilClose,  // no Transfer-Encoding that ends in "chunked" and no Content-Length
  kMalformed,   // a Content-Length that is not a decimal number ("+5", "-1", empty), one
                // beyond 2^63-1 or different values: no body can be trusted to end where
                // the server meant
};

struct TBodyFraming {
  TBodyKind kind = TBodyKind::kUntilClose;
  std::int64_t length = 0;  // for kLength
};
TBodyFraming BodyFramingOf(const TResponseHead& head);

// "Content-Range: bytes <first>-<last>/<complete>" of a 206 answer; nullopt for any other
// form (an unknown complete length "*" included) or one whose numbers do not fit together.
struct TContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t complete = 0;
};
std::optional<TContentRange> ParseContentRange(std::string_view value);

// What names this version of the body for a later If-Range: a strong ETag, else the
// Last-Modified date; "" when there is neither (a weak ETag is never one), or when the value
// holds control characters or is longer than kMaxValidatorLength.
inline constexpr std::size_t kMaxValidatorLength = 256;
std::string ValidatorOf(const TResponseHead& head);

// A 3xx other than 304, or any response that carries a Location.
bool IsRedirect(const TResponseHead& head);

}  // namespace corva::http
