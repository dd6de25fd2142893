#pragma once

// Builds program patches (platform/patch/patch_format.h) in memory for tests, from triples
// written out by hand, so that each can carry the one fault a test is about: a control
// value out of range, a stream cut short or longer than needed, a header that lies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corva::test {

struct PatchTriple {
  std::int64_t add;
  std::int64_t copy;
  std::int64_t seek;
};

struct PatchParts {
  std::optional<std::uint64_t> newSize;  // the triples' total when not given
  std::vector<PatchTriple> triples;
  std::string diff;   // the bytes added to the old program, before compression
  std::string extra;  // the bytes copied as they are, before compression
  bool minusZeroSeek = false;  // the first triple's seek replaced by "minus zero"
};

// bsdiff's sign-magnitude form of one control value.
std::string ControlValueBytes(std::int64_t value);

// One zlib stream holding `data`.
std::string ZlibStream(const std::string& data);

// The whole patch: header, then the three streams.
std::string BuildPatch(const PatchParts& parts);

// The offsets at which the diff and the extra stream begin in a patch BuildPatch made.
std::uint64_t DiffStreamOffset(const std::string& patch);
std::uint64_t ExtraStreamOffset(const std::string& patch);

// A new program made from `old` by the triples, as a decoder that checks nothing would
// make it: what a round trip must give.
std::string ApplyTriples(const std::string& old, const PatchParts& parts);

}  // namespace corva::test
