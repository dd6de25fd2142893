// Arbitrary bytes as a whole launcher file (offset field, block, reading rules) and as the
// block's text itself: nothing may crash, read out of bounds or recurse without limit, and
// every member must answer as text. Our reader is also held against nlohmann/json with
// the same rules: both accept the same texts and decode the same top-level strings.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/byte_source.h"
#include "platform/config/config_block.h"
#include "platform/config/config_json.h"

namespace {

void ReadEveryMember(std::string_view text) {
  const auto root = corva::ParseConfigText(text);
  if (!root) return;
  for (const auto& member : root->members) corva::LookupConfigText(*root, member.name);
  corva::LookupConfigText(*root, "UpdateUrl");
}

// nlohmann/json's reading of `text` (cut at its first NUL): not strict (stops after the
// first value), comments allowed.
std::optional<nlohmann::json> ReferenceParse(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  nlohmann::json result;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(result, /*allow_exceptions=*/false);
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/false, /*ignore_comments=*/true);
  if (!ok || result.is_discarded()) return std::nullopt;
  return result;
}

void CompareWithReference(std::string_view text) {
  // nlohmann's depth is unbounded, ours is not; nlohmann refuses numbers beyond a double's
  // range (long digit runs, exponents), ours keeps a number's text as written.
  if (static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; })) >
      corva::kMaxConfigNesting)
    return;
  std::size_t digitRun = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    digitRun = text[i] >= '0' && text[i] <= '9' ? digitRun + 1 : 0;
    if (digitRun >= 300 || ((text[i] == 'e' || text[i] == 'E') && i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9'))
      return;
  }
  const auto ours = corva::ParseConfigText(text);
  const auto reference = ReferenceParse(text);
  if (ours.has_value() != reference.has_value()) std::abort();
  if (!ours || !reference->is_object()) return;
  for (const auto& member : ours->members) {
    const auto found = reference->find(member.name);
    if (found == reference->end()) std::abort();
    if (found->is_string() && found->get<std::string>() != member.text) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corva::MemorySource file({data, size});
  if (const auto block = corva::ReadConfigBlock(file)) ReadEveryMember(*block);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadEveryMember(text);
  CompareWithReference(text);
  return 0;
}
