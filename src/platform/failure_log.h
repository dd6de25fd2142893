#pragma once

// A failure as the launcher's log says it: one line "failure kind=<word> ...". The words
// are stable across versions, since admins search their logs for them.

#include <string_view>

#include "platform/failure.h"
#include "platform/log_line.h"

namespace corva {

// The kind's word; kinds a reader need not tell apart share one.
std::string_view FailureWord(TFailureKind kind);

// "failure kind=<word>", then what is known: "status=" (the HTTP status), "code=" and
// "error=" (the system's code and `systemText`, its words), "host=" (`host`, of the last
// request, when there was one) and, for the worker's own failures, "text=" (`message`:
// the failure's message as UTF-8). The transfer's messages stay out: they may quote a URL
// or a proxy setting.
TLogEvent FailureEvent(const TFailure& failure, std::string_view host, std::string_view systemText,
                       std::string_view message);

}  // namespace corva
