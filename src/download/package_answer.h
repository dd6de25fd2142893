#pragma once

// How the worker takes the final (2xx) answer to a package request when it knows the
// package's size: a plain function over the response head.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http/http_response.h"

namespace corva {

enum class TPackageAnswer {
  kWhole,         // the package from its first byte (a 200, also when the rest was asked for)
  kContinuation,  // the rest of the package from the byte asked for
  kWrongRange,    // a 206 that is not that rest: another first byte, another total, a part
                  // that stops short, another version than If-Range named, or none asked
  kWrongSize,     // a whole package whose Content-Length is not the package's size
};

// `askedFrom`: the first byte the request asked for (0 when it asked for the whole);
// `expectedSize`: the package's size, when known; `ifRange`: the validator the request
// named ("" for none). A Content-Length that cannot be read is left to the client, which
// refuses its framing.
TPackageAnswer JudgePackageAnswer(const http::TResponseHead& head, std::int64_t askedFrom,
                                  std::optional<std::uint64_t> expectedSize, std::string_view ifRange);

}  // namespace corva
