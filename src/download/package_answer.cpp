/*
 * Classifies a response head by status first, then by the size, range and validator it states. It
 * keeps no state and reads no body, so the caller can act before the first body byte is stored.
 */
#include "download/package_answer.h"

namespace corva {
namespace {

// The length the head frames, when it frames one.
std::optional<std::int64_t> FramedLength(const http::TResponseHead& head) {
  const http::TBodyFraming framing = http::BodyFramingOf(head);
  if (framing.kind == http::TBodyKind::kLength || framing.kind == http::TBodyKind::kNone) return framing.length;
  return std::nullopt;
}

}  // namespace

TPackageAnswer JudgePackageAnswer(const http::TResponseHead& head, std::int64_t askedFrom,
                                  std::optional<std::uint64_t> expectedSize, std::string_view ifRange) {
  const std::optional<std::int64_t> length = FramedLength(head);
  if (head.status != 206) {
    if (expectedSize && length && static_cast<std::uint64_t>(*length) != *expectedSize)
      return TPackageAnswer::kWrongSize;
    return TPackageAnswer::kWhole;
  }
  const std::string* rangeValue = head.Find("Content-Range");
  if (askedFrom <= 0 || !expectedSize || !rangeValue) return TPackageAnswer::kWrongRange;
  const std::optional<http::TContentRange> range = http::ParseContentRange(*rangeValue);
  if (!range) return TPackageAnswer::kWrongRange;
  const auto [first, last, complete] = *range;
  // For 1000 bytes asked from 400, only first 400, last 999, complete 1000 passes; a last of 899
  // would leave a gap at the end.
  if (first != askedFrom || static_cast<std::uint64_t>(complete) != *expectedSize || last != complete - 1)
    return TPackageAnswer::kWrongRange;
  // In that example a framed length must be 600; an unframed body passes here.
  if (length && *length != last - first + 1) return TPackageAnswer::kWrongRange;
  const std::string validator = http::ValidatorOf(head);
  // Versions are compared only when both sides name one.
  if (!ifRange.empty() && !validator.empty() && validator != ifRange) return TPackageAnswer::kWrongRange;
  return TPackageAnswer::kContinuation;
}

}  // namespace corva
