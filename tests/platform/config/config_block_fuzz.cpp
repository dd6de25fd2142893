// Arbitrary bytes as a whole launcher file (offset field, block, reading rules) and as the
// block's text itself: nothing may crash, read out of bounds or recurse without limit, and
// every member must answer as text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/byte_source.h"
#include "platform/config/config_block.h"

namespace {

void ReadEveryMember(std::string_view text) {
  const auto root = corva::ParseConfigText(text);
  if (!root || !root->is_object()) return;
  for (const auto& member : root->items()) corva::LookupConfigText(*root, member.key());
  corva::LookupConfigText(*root, "UpdateUrl");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corva::MemorySource file({data, size});
  if (const auto block = corva::ReadConfigBlock(file)) ReadEveryMember(*block);
  ReadEveryMember(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
