#include "platform/log_line.h"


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
  std::string text = url.scheme;
  text += ipv6 ? "://[" : "://";
  text += url.host;
  text += ipv6 ? "]:" : ":";
  text += LogNumber(url.port);
  return text;
}

}  // namespace

std::string FormatLogTime(const TLogTime& time) {
  const int offset = time.utcOffsetMinutes < 0 ? -time.utcOffsetMinutes : time.utcOffsetMinutes;
  // Each field's width and the character that follows it.
  const struct {
    int value;
    int width;
    char after;
  } fields[] = {{time.year, 4, '-'},
                {time.month, 2, '-'},
                {time.day, 2, 'T'},
                {time.hour, 2, ':'},
                {time.minute, 2, ':'},
                {time.second, 2, '.'},
                {time.millisecond, 3, time.utcOffsetMinutes < 0 ? '-' : '+'},
                {offset / 60, 2, ':'},
                {offset % 60, 2, '\0'}};
  std::string text;
  for (const auto& field : fields) {
    int value = field.value;
    const std::size_t at = text.size();
    text.append(static_cast<std::size_t>(field.width), '0');
    for (std::size_t digit = text.size(); digit > at && value > 0; value /= 10) text[--digit] = static_cast<char>('0' + value % 10);
    if (field.after != '\0') text += field.after;
  }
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

TLogEvent& TLogEvent::Add(std::string_view key, long long value) { return Add(key, LogNumber(value)); }

std::string LogNumber(long long value) {
  char digits[24];
  char* start = digits + sizeof digits;
  unsigned long long rest = value < 0 ? 0 - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    *--start = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) *--start = '-';
  return std::string(start, digits + sizeof digits);
}

std::string FormatLogLine(const TLogTime& time, std::uint32_t processId, const TLogEvent& event) {
  std::string line = FormatLogTime(time);
  line += " pid=";
  line += LogNumber(processId);
  line += ' ';
  line += event.Text();
  line += '\n';
  return line;
}

std::string LogOrigin(std::string_view url) {
  const std::optional<http::THttpUrl> parsed = http::ParseUrl(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return "unreadable";
  return WithHost(*parsed);
}

std::string LogUrl(const http::THttpUrl& url) { return WithHost(url) + std::string(http::TargetPath(url)); }

}  // namespace corva
