#pragma once

// Which failure a transfer ended in, for failure tables that assert the kind per row: a
// row that fails for another reason than its own tests nothing.

#include <functional>
#include <optional>
#include <ostream>

#include "platform/http/transfer_error.h"

namespace corva::net {

// Test output names the kind by its number (transfer_error.h lists them in order).
inline void PrintTo(TErrorKind kind, std::ostream* out) { *out << "TErrorKind " << static_cast<int>(kind); }

}  // namespace corva::net

namespace corva::test {

// The kind of the TTransferError `call` throws; nullopt when it returns. Other exceptions
// pass through.
inline std::optional<net::TErrorKind> FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const net::TTransferError& e) {
    return e.Kind();
  }
  return std::nullopt;
}

}  // namespace corva::test
