// Arbitrary answers to a package request that may continue a kept download: the head's
// header lines (behind a status line whose code the input's first three bytes give), the
// first byte asked for, the package's size and the If-Range validator, in that order, each
// as FuzzedDataProvider's string (a backslash followed by another byte ends one; numbers in
// decimal, none when unreadable). Nothing may crash, overflow or read out of bounds; a
// continuation is a 206 whose range is exactly the rest of the package, of the version
// asked for.

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "download/package_answer.h"

namespace {

using namespace corva;

template <class Number>
std::optional<Number> DecimalOf(const std::string& text) {
  Number number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

void CheckContinuation(const http::TResponseHead& head, std::int64_t askedFrom, std::uint64_t size,
                       const std::string& ifRange) {
  const std::string* value = head.Find("Content-Range");
  const auto range = value ? http::ParseContentRange(*value) : std::nullopt;
  if (head.status != 206 || !range || range->first != askedFrom || askedFrom <= 0 ||
      static_cast<std::uint64_t>(range->complete) != size || range->last != range->complete - 1)
    std::abort();
  const http::TBodyFraming framing = http::BodyFramingOf(head);
  if (framing.kind == http::TBodyKind::kLength && framing.length != range->last - range->first + 1) std::abort();
  const std::string validator = http::ValidatorOf(head);
  if (!ifRange.empty() && !validator.empty() && validator != ifRange) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string lines = input.ConsumeRandomLengthString();
  const std::string status = lines.substr(0, 3);
  if (lines.size() >= 3) lines.erase(0, 3);
  const http::THeadParse parse = http::ParseResponseHead("HTTP/1.1 " + status + " X\r\n" + lines + "\r\n\r\n");
  if (parse.status != http::TParseStatus::kComplete) return 0;
  const std::int64_t askedFrom = DecimalOf<std::int64_t>(input.ConsumeRandomLengthString()).value_or(0);
  const std::optional<std::uint64_t> packageSize = DecimalOf<std::uint64_t>(input.ConsumeRandomLengthString());
  const std::string ifRange = input.ConsumeRandomLengthString();

  switch (JudgePackageAnswer(parse.head, askedFrom, packageSize, ifRange)) {
    case TPackageAnswer::kContinuation:
      if (!packageSize) std::abort();
      CheckContinuation(parse.head, askedFrom, *packageSize, ifRange);
      break;
    case TPackageAnswer::kWhole:
      if (parse.head.status == 206) std::abort();
      break;
    case TPackageAnswer::kWrongSize:
      if (parse.head.status == 206 || !packageSize) std::abort();
      break;
    case TPackageAnswer::kWrongRange:
      break;
  }
  return 0;
}
