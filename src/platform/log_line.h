#pragma once

// The lines of the launcher's log, one event each, as an admin reads them:
//
//   2026-12-18T09:30:01.042+08:00 pid=4242 request url=https://pkg.example:443/a.zip route=direct status=404 ...
//
// the local time with milliseconds and the UTC offset, the process id, a stable event word,
// then key=value details. A value that is not plain (a space, a quote, an equals sign, a
// control character, bytes that are not UTF-8) is quoted with C-style escapes, so that
// nothing a server, a URL or a path holds can break a line or forge one. What may go in:
// URLs only as LogOrigin / LogUrl give them (no credentials, no query string); never a
// password, a cookie, a digest setting, a signature or a key. Plain functions over text.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/http_url.h"

namespace corva {

struct TLogTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int utcOffsetMinutes = 0;  // local time minus UTC
};

// "2026-12-18T09:30:01.042+08:00".
std::string FormatLogTime(const TLogTime& time);

// One event: its word and its details, in the order they are added. Keys are the
// launcher's own words (no space, no "="); values are quoted where needed.
class TLogEvent {
 public:
  explicit TLogEvent(std::string_view event) : text_(event) {}
  TLogEvent& Add(std::string_view key, std::string_view value);
  TLogEvent& Add(std::string_view key, long long value);
  // The event word and its details, as they follow the process id.
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// `value` in decimal digits. (One formatter for every number of the log: the library's
// to_string is expanded at each call, for each type.)
std::string LogNumber(long long value);

// `value` as it stands in a line: as it is when plain (backslashes of a Windows path
// included), else in double quotes with \", \\, \r, \n, \t and \xHH for other control
// bytes and bytes that are not well-formed UTF-8.
std::string LogValue(std::string_view value);

// The whole line, ending with "\n".
std::string FormatLogLine(const TLogTime& time, std::uint32_t processId, const TLogEvent& event);

// "scheme://host:port" of an http(s) URL, as a setting's URL is logged; "unreadable" for
// anything else (the text itself might hold what must not be logged).
std::string LogOrigin(std::string_view url);
// "scheme://host:port/path" of a request: no user, no query string, no fragment.
std::string LogUrl(const http::THttpUrl& url);

}  // namespace corva
