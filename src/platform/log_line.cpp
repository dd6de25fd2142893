#include "platform/log_line.h"

#include <cstdio>
#include <cstdlib>

#include "platform/utf8.h"

namespace corva {
namespace {

bool IsPlain(std::string_view value) {
  if (value.empty()) return false;
  for (std::size_t at = 0; at < value.size();) {
    const auto byte = static_cast<unsigned char>(value[at]);
    if (byte <= ' ' || byte == '"' || byte == '=' || byte == 0x7F) return false;
    const std::size_t length = Utf8SequenceLength(value, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void AppendHexByte(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

std::string WithHost(const http::THttpUrl& url) {
  const bool ipv6 = url.host.find(':') != std::string::npos;
  return url.scheme + "://" + (ipv6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

}  // namespace

std::string FormatLogTime(const TLogTime& time) {
  const int offset = std::abs(time.utcOffsetMinutes);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second, time.millisecond, time.utcOffsetMinutes < 0 ? '-' : '+',
                offset / 60, offset % 60);
  return text;
}

std::string LogValue(std::string_view value) {
  if (IsPlain(value)) return std::string(value);
  std::string quoted = "\"";
  for (std::size_t at = 0; at < value.size();) {
    const auto byte = static_cast<unsigned char>(value[at]);
    const std::size_t length = Utf8SequenceLength(value, at);
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += value[at];
    } else if (byte == '\r') {
      quoted += "\\r";
    } else if (byte == '\n') {
      quoted += "\\n";
    } else if (byte == '\t') {
      quoted += "\\t";
    } else if (byte < ' ' || byte == 0x7F || length == 0) {
      AppendHexByte(quoted, byte);
    } else {
      quoted.append(value.substr(at, length));
      at += length;
      continue;
    }
    ++at;
  }
  return quoted + "\"";
}

TLogEvent& TLogEvent::Add(std::string_view key, std::string_view value) {
  text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += LogValue(value);
  return *this;
}

TLogEvent& TLogEvent::Add(std::string_view key, long long value) { return Add(key, std::to_string(value)); }

std::string FormatLogLine(const TLogTime& time, std::uint32_t processId, const TLogEvent& event) {
  return FormatLogTime(time) + " pid=" + std::to_string(processId) + " " + event.Text() + "\n";
}

std::string LogOrigin(std::string_view url) {
  const std::optional<http::THttpUrl> parsed = http::ParseUrl(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return "unreadable";
  return WithHost(*parsed);
}

std::string LogUrl(const http::THttpUrl& url) { return WithHost(url) + std::string(http::TargetPath(url)); }

}  // namespace corva
