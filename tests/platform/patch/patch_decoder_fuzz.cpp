// Any bytes as an old program and a patch: the decoder answers a status, never writes past
// the size the header announces, and writes exactly that size when it answers kOk.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/patch/patch_decoder.h"
#include "support/counting_sink.h"

// The first two bytes give the old program's length (little-endian), taken from what
// follows; the rest is the patch.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corva;
  if (size < 2) return 0;
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  const std::size_t oldSize = std::min<std::size_t>(data[0] | (data[1] << 8), rest.size());
  MemorySource oldProgram(rest.first(oldSize));
  MemorySource patch(rest.subspan(oldSize));
  test::CountingSink sink;
  const patch::PatchStatus status = patch::ApplyPatch(patch, oldProgram, sink);
  const auto announced = patch::AnnouncedNewSize(patch);
  if (sink.written > 0 && (!announced || sink.written > *announced)) __builtin_trap();
  if (status == patch::PatchStatus::kOk && sink.written != *announced) __builtin_trap();
  return 0;
}
