#pragma once

// How the configuration block's text reads: JSON (RFC 8259) by these rules. The text
// ends at its first NUL; reading stops after the first complete value; a later duplicate
// member wins; anything malformed gives no configuration. Beyond strict JSON only /* */
// and // comments and a leading UTF-8 byte order mark are accepted. A plain function over
// bytes, our own: the launcher needs a member's text, not a document model.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corva {

// Deeper nesting is refused so that no value can exhaust the reader's stack.
inline constexpr std::size_t kMaxConfigNesting = 256;

// A top-level member as the lookup answers it: a string's decoded text, any other value's
// compact JSON ("true", "9068", "null", "[1,\"a\"]"; numbers and nested strings as written).
struct ConfigMember {
  std::string name;
  std::string text;
};

// A parsed block: the top-level members in their order, each name once (a later
// duplicate replaces the earlier text). A top level that is not an object has none.
struct ParsedConfig {
  std::vector<ConfigMember> members;
};

// Parses the block's text (UTF-8) by the reading rules; nothing when it is malformed.
std::optional<ParsedConfig> ParseConfigText(std::string_view utf8);

// A top-level member's text (UTF-8). Names match exactly, letter case included.
std::optional<std::string> LookupConfigText(const ParsedConfig& root, std::string_view key);

}  // namespace corva
