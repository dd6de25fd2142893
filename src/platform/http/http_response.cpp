#include "platform/http/http_response.h"

#include <algorithm>
#include <limits>

#include "platform/ascii.h"
#include "platform/hex.h"

namespace corva::http {
namespace {

constexpr std::int64_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();
// Whole heads are bounded too: re-reading a head as it grows stays cheap.
constexpr std::size_t kMaxHeadSize = 64 * 1024;

// The framing the Content-Length headers give, when there is no Transfer-Encoding. Each
// header is a list ("5, 5"); every member of every one must be the same decimal number.
TBodyFraming FramingByLength(const TResponseHead& head) {
  std::optional<std::int64_t> length;
  for (const THttpHeader& header : head.headers) {
    if (!IsHeaderName(header.name, "Content-Length")) continue;
    std::string_view members = header.value;
    for (;;) {
      const std::size_t comma = members.find(',');
      const std::optional<std::int64_t> value = ParseDecimal(TrimBlanks(members.substr(0, comma)));
      if (!value || (length && *length != *value)) return {TBodyKind::kMalformed, 0};
      length = value;
      if (comma == std::string_view::npos) break;
      members.remove_prefix(comma + 1);
    }
  }
  if (!length) return {TBodyKind::kUntilClose, 0};
  return {*length == 0 ? TBodyKind::kNone : TBodyKind::kLength, *length};
}

}  // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsTokenCharacter(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool IsHeaderName(std::string_view name, std::string_view expected) { return EqualsIgnoringAsciiCase(name, expected); }

const std::string* TResponseHead::Find(std::string_view name) const {
  auto found = std::find_if(headers.begin(), headers.end(),
                            [name](const THttpHeader& header) { return IsHeaderName(header.name, name); });
  return found == headers.end() ? nullptr : &found->value;
}

TLineScan ScanLine(std::string_view bytes) {
  std::size_t end = bytes.substr(0, kMaxLineLength + 2).find('\n');
  if (end != std::string_view::npos && TrimLineEnd(bytes.substr(0, end + 1)).size() <= kMaxLineLength)
    return {TParseStatus::kComplete, end + 1};
  if (end != std::string_view::npos || bytes.size() > kMaxLineLength + 1) return {TParseStatus::kTooLarge, 0};
  return {TParseStatus::kIncomplete, 0};
}

std::string_view TrimLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<int> ParseStatusLine(std::string_view line) {
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !IsAsciiDigit(line[5]) || line[6] != '.' ||
      !IsAsciiDigit(line[7]) || line[8] != ' ' || !IsAsciiDigit(line[9]) || !IsAsciiDigit(line[10]) ||
      !IsAsciiDigit(line[11]))
    return std::nullopt;
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

std::optional<THttpHeader> ParseHeaderLine(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), IsTokenCharacter)) return std::nullopt;
  return THttpHeader{std::string(name), std::string(TrimBlanks(line.substr(colon + 1)))};
}

THeadParse ParseResponseHead(std::string_view bytes) {
  THeadParse result;
  std::size_t position = 0;
  std::size_t lineCount = 0;
  for (;;) {
    TLineScan scan = ScanLine(bytes.substr(position));
    if (scan.status == TParseStatus::kIncomplete && bytes.size() > kMaxHeadSize) scan.status = TParseStatus::kTooLarge;
    if (scan.status != TParseStatus::kComplete) {
      result.status = scan.status;
      return result;
    }
    std::string_view line = TrimLineEnd(bytes.substr(position, scan.length));
    position += scan.length;
    if (position > kMaxHeadSize || ++lineCount > kMaxHeaderCount + 1) {
      result.status = TParseStatus::kTooLarge;
      return result;
    }
    if (lineCount == 1) {
      std::optional<int> status = ParseStatusLine(line);
      if (!status) break;
      result.head.status = *status;
    } else if (line.empty()) {
      result.status = TParseStatus::kComplete;
      result.consumed = position;
      return result;
    } else if (IsBlank(line.front())) {
      if (result.head.headers.empty()) break;
      std::string& value = result.head.headers.back().value;
      value += ' ';
      value += TrimBlanks(line);
    } else {
      std::optional<THttpHeader> header = ParseHeaderLine(line);
      if (!header) break;
      result.head.headers.push_back(std::move(*header));
    }
  }
  result.status = TParseStatus::kMalformed;
  return result;
}

std::optional<std::int32_t> ParseChunkSizeLine(std::string_view line) {
  std::size_t digits = 0;
  std::int64_t size = 0;
  for (; digits < line.size(); ++digits) {
    const int value = HexDigitValue(line[digits]);
    if (value < 0) break;
    size = size * 16 + value;
    if (size > kMaxInt32) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  std::string_view rest = TrimBlanks(line.substr(digits));
  if (!rest.empty() && rest.front() != ';') return std::nullopt;
  return static_cast<std::int32_t>(size);
}

TBodyFraming BodyFramingOf(const TResponseHead& head) {
  if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304)
    return {TBodyKind::kNone, 0};
  if (const std::string* encoding = head.Find("Transfer-Encoding")) {
    std::string_view codings = *encoding;
    std::string_view last = TrimBlanks(codings.substr(codings.rfind(',') + 1));
    return {EqualsIgnoringAsciiCase(last, "chunked") ? TBodyKind::kChunked : TBodyKind::kUntilClose, 0};
  }
  return FramingByLength(head);
}

std::optional<TContentRange> ParseContentRange(std::string_view value) {
  value = TrimBlanks(value);
  if (value.substr(0, 6) != "bytes ") return std::nullopt;
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  const auto first = ParseDecimal(value.substr(0, dash));
  const auto last = ParseDecimal(value.substr(dash + 1, slash - dash - 1));
  const auto complete = ParseDecimal(value.substr(slash + 1));
  if (!first || !last || !complete || *first > *last || *last >= *complete) return std::nullopt;
  return TContentRange{*first, *last, *complete};
}

std::string ValidatorOf(const TResponseHead& head) {
  const auto usable = [](std::string_view text) {
    return !text.empty() && text.size() <= kMaxValidatorLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  };
  // A weak tag (W/"...") allows other bytes under the same tag: never a ground to join two parts.
  const std::string* etag = head.Find("ETag");
  if (etag && etag->size() >= 2 && etag->front() == '"' && etag->back() == '"' && usable(*etag)) return *etag;
  const std::string* modified = head.Find("Last-Modified");
  return modified && usable(*modified) ? *modified : std::string();
}

bool IsRedirect(const TResponseHead& head) {
  return (head.status >= 300 && head.status < 400 && head.status != 304) || head.Find("Location") != nullptr;
}

}  // namespace corva::http
