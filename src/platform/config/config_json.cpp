#include "platform/config/config_json.h"

#include <cstdint>

#include "platform/ascii.h"
#include "platform/hex.h"
#include "platform/utf8.h"

namespace corva {
namespace {

void AppendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Recursive descent over the text. Each value appends its compact JSON to `compact`:
// whitespace and comments dropped, every token as written (already checked).
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<ParsedConfig> Document() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    if (!SkipSpace()) return std::nullopt;
    ParsedConfig result;
    std::string ignored;
    const bool ok = Peek() == '{' ? TopLevelObject(result) : Value(ignored, 0);
    if (!ok) return std::nullopt;
    return result;
  }

 private:
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  bool Take(char expected) {
    if (Peek() != expected) return false;
    ++pos_;
    return true;
  }

  // Whitespace and comments; false on a '/' that opens no comment or an unclosed one.
  bool SkipSpace() {
    for (;;) {
      const char c = Peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        pos_ = text_.find_first_of("\r\n", pos_ + 2);
        if (pos_ == std::string_view::npos) pos_ = text_.size();
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        const std::size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return false;
        pos_ = end + 2;
      } else {
        return c != '/';
      }
    }
  }

  bool TopLevelObject(ParsedConfig& result) {
    ++pos_;  // '{'
    if (!SkipSpace()) return false;
    if (Take('}')) return true;
    for (;;) {
      ConfigMember member;
      std::string ignored;
      if (!String(&member.name, ignored) || !SkipSpace() || !Take(':') || !SkipSpace()) return false;
      if (Peek() == '"' ? !String(&member.text, ignored) : !Value(member.text, 1)) return false;
      Store(result, std::move(member));
      if (!SkipSpace()) return false;
      if (Take('}')) return true;
      if (!Take(',') || !SkipSpace()) return false;
    }
  }

  static void Store(ParsedConfig& result, ConfigMember member) {
    for (auto& existing : result.members) {
      if (existing.name == member.name) {
        existing.text = std::move(member.text);
        return;
      }
    }
    result.members.push_back(std::move(member));
  }

  bool Value(std::string& compact, std::size_t depth) {
    switch (Peek()) {
      case '{':
      case '[':
        return Container(compact, depth + 1);
      case '"':
        return String(nullptr, compact);
      case 't':
        return Literal("true", compact);
      case 'f':
        return Literal("false", compact);
      case 'n':
        return Literal("null", compact);
      default:
        return Number(compact);
    }
  }

  bool Container(std::string& compact, std::size_t depth) {
    if (depth > kMaxConfigNesting) return false;
    const char open = text_[pos_++];
    const char close = open == '{' ? '}' : ']';
    compact += open;
    if (!SkipSpace()) return false;
    if (Take(close)) {
      compact += close;
      return true;
    }
    for (;;) {
      if (open == '{') {
        if (!String(nullptr, compact) || !SkipSpace() || !Take(':') || !SkipSpace()) return false;
        compact += ':';
      }
      if (!Value(compact, depth) || !SkipSpace()) return false;
      if (Take(close)) {
        compact += close;
        return true;
      }
      if (!Take(',') || !SkipSpace()) return false;
      compact += ',';
    }
  }

  bool Literal(std::string_view word, std::string& compact) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    compact += word;
    return true;
  }

  bool Digits() {
    if (!IsAsciiDigit(Peek())) return false;
    while (IsAsciiDigit(Peek())) ++pos_;
    return true;
  }

  bool Number(std::string& compact) {
    const std::size_t start = pos_;
    Take('-');
    if (!Take('0') && !Digits()) return false;
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    compact += text_.substr(start, pos_ - start);
    return true;
  }

  // Four hex digits after "\u".
  std::optional<std::uint32_t> Hex4() {
    if (text_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigitValue(text_[pos_++]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  bool Escape(std::string* decoded) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    static constexpr std::string_view kEscaped = "\"\\/bfnrt", kMeaning = "\"\\/\b\f\n\r\t";
    if (const std::size_t i = kEscaped.find(c); i != std::string_view::npos) {
      if (decoded) *decoded += kMeaning[i];
      return true;
    }
    if (c != 'u') return false;
    auto unit = Hex4();
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    std::uint32_t codePoint = *unit;
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {  // a high surrogate needs its low half
      if (!Take('\\') || !Take('u')) return false;
      const auto low = Hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (decoded) AppendUtf8(*decoded, codePoint);
    return true;
  }

  // Fills `decoded` (when given) with the string's text; appends the token as written.
  bool String(std::string* decoded, std::string& compact) {
    const std::size_t start = pos_;
    if (!Take('"')) return false;
    for (;;) {
      if (pos_ >= text_.size()) return false;
      const char c = text_[pos_];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (!Escape(decoded)) return false;
        continue;
      }
      const std::size_t length = Utf8SequenceLength(text_, pos_);
      if (length == 0) return false;
      if (decoded) decoded->append(text_.substr(pos_, length));
      pos_ += length;
    }
    ++pos_;
    compact += text_.substr(start, pos_ - start);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<ParsedConfig> ParseConfigText(std::string_view utf8) {
  return Reader(utf8.substr(0, utf8.find('\0'))).Document();
}

std::optional<std::string> LookupConfigText(const ParsedConfig& root, std::string_view key) {
  for (const auto& member : root.members) {
    if (member.name == key) return member.text;
  }
  return std::nullopt;
}

}  // namespace corva
