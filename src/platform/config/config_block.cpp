#include "platform/config/config_block.h"

#include <vector>

namespace corva {
namespace {

using Json = nlohmann::json;

// The library's DOM builder with a nesting limit in front of it.
class BoundedDomBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit BoundedDomBuilder(Json& result) : json_sax_dom_parser(result, false) {}

  bool start_object(std::size_t elements) { return Enter() && json_sax_dom_parser::start_object(elements); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t elements) { return Enter() && json_sax_dom_parser::start_array(elements); }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

 private:
  bool Enter() { return ++depth_ <= kMaxConfigNesting; }
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<ConfigBlockRange> LocateConfigBlock(std::uint32_t rawOffsetField, std::uint64_t fileSize) {
  const auto offset = static_cast<std::int32_t>(rawOffsetField);
  if (offset <= 0 || static_cast<std::uint64_t>(offset) >= fileSize) return std::nullopt;
  return ConfigBlockRange{static_cast<std::uint64_t>(offset), fileSize - static_cast<std::uint64_t>(offset)};
}

std::optional<std::string> ReadConfigBlock(ByteSource& file) {
  const std::uint64_t size = file.Size();
  if (size < kConfigOffsetPosition + 4) return std::nullopt;
  unsigned char field[4];
  file.ReadAt(kConfigOffsetPosition, field, sizeof field);
  const std::uint32_t raw = static_cast<std::uint32_t>(field[0]) | (static_cast<std::uint32_t>(field[1]) << 8) |
                            (static_cast<std::uint32_t>(field[2]) << 16) | (static_cast<std::uint32_t>(field[3]) << 24);
  const auto range = LocateConfigBlock(raw, size);
  if (!range) return std::nullopt;
  std::string block(static_cast<std::size_t>(range->length), '\0');
  file.ReadAt(range->offset, block.data(), block.size());
  return block;
}

std::optional<nlohmann::json> ParseConfigText(std::string_view utf8) {
  utf8 = utf8.substr(0, utf8.find('\0'));
  Json result;
  BoundedDomBuilder builder(result);
  // Not strict: whatever follows the first complete value is ignored.
  const bool ok = Json::sax_parse(utf8.begin(), utf8.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/false, /*ignore_comments=*/true);
  if (!ok || result.is_discarded()) return std::nullopt;
  return result;
}

std::optional<std::string> LookupConfigText(const nlohmann::json& root, std::string_view key) {
  if (!root.is_object()) return std::nullopt;
  const auto found = root.find(std::string(key));
  if (found == root.end()) return std::nullopt;
  if (found->is_string()) return found->get<std::string>();
  return found->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corva
