#pragma once

// Which failure a call ended in, for failure tables that assert the kind per row: a row
// that fails for another reason than its own tests nothing.

#include <functional>
#include <optional>
#include <ostream>

#include "platform/failure.h"

namespace corva {

// Test output names the kind by its number (platform/failure.h lists them in order).
inline void PrintTo(TFailureKind kind, std::ostream* out) { *out << "TFailureKind " << static_cast<int>(kind); }

}  // namespace corva

namespace corva::test {

// The kind of the TFailure `call` throws; nullopt when it returns. Other exceptions pass
// through.
inline std::optional<TFailureKind> FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const TFailure& e) {
    return e.Kind();
  }
  return std::nullopt;
}

}  // namespace corva::test
