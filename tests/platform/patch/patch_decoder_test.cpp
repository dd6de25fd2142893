// The patch decoder over bytes: round trips, and each way a patch can be wrong refused with
// its own status.

#include "platform/patch/patch_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/hex.h"
#include "platform/patch/patch_format.h"
#include "support/patch_builder.h"
#include "support/string_sink.h"

namespace corva::test {
namespace {

using patch::PatchStatus;

std::span<const std::uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Refuses what would take it past `room` bytes, as a full disk does.
class RefusingSink : public StringSink {
 public:
  explicit RefusingSink(std::size_t room) : room_(room) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    return text.size() + size <= room_ && StringSink::Write(data, size);
  }

 private:
  std::size_t room_;
};

struct TResult {
  PatchStatus status;
  std::string written;
};

TResult Apply(const std::string& patchBytes, const std::string& old) {
  MemorySource patch(BytesOf(patchBytes));
  MemorySource oldProgram(BytesOf(old));
  StringSink sink;
  const PatchStatus status = patch::ApplyPatch(patch, oldProgram, sink);
  return {status, sink.text};
}

// Bytes that differ from each other and from one offset to the next.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

const std::string kOld = Pattern(1000, 1);

// An edit of kOld: its first 400 bytes changed a little, 50 new bytes, then 300 bytes
// taken from further on, then its start again.
PatchParts EditParts() {
  PatchParts parts;
  parts.triples = {{400, 50, 200}, {300, 0, -900}, {100, 10, 0}};
  parts.diff = std::string(400, '\0') + std::string(300, '\0') + std::string(100, '\x01');
  parts.diff[7] = 5;
  parts.extra = Pattern(60, 2);
  return parts;
}

TEST(PatchDecoderTest, RebuildsWhatTheTriplesSay) {
  const std::string large = Pattern(300 * 1024, 3);  // past the decoder's buffers
  PatchParts largeParts;
  largeParts.triples = {{200 * 1024, 100 * 1024, -100 * 1024}, {100 * 1024, 1, 0}};
  largeParts.diff = Pattern(300 * 1024, 4);
  largeParts.extra = Pattern(100 * 1024 + 1, 5);
  PatchParts copyOnly;
  copyOnly.triples = {{0, 10, 0}};
  copyOnly.extra = "0123456789";
  PatchParts endsAtTheOldEnd;
  endsAtTheOldEnd.triples = {{1000, 0, 0}, {0, 5, -1000}};
  endsAtTheOldEnd.diff = std::string(1000, '\0');
  endsAtTheOldEnd.extra = "abcde";
  const struct {
    const char* name;
    std::string old;
    PatchParts parts;
  } cases[] = {
      {"an edit with an insertion and seeks both ways", kOld, EditParts()},
      {"larger than every buffer", large, largeParts},
      {"no old program", "", copyOnly},
      {"an empty new program", kOld, PatchParts{}},
      {"the old program read to its end", kOld, endsAtTheOldEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TResult result = Apply(BuildPatch(c.parts), c.old);
    EXPECT_EQ(result.status, PatchStatus::kOk);
    EXPECT_EQ(result.written, ApplyTriples(c.old, c.parts));
  }
}

// Two programs and the patch Debian's bsdiff 4.3 made between them, its bzip2 streams
// re-packed with zlib: scattered edits, 70 bytes inserted, 100 cut.
std::string BsdiffOld() {
  std::string old(6000, '\0');
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>((i * 7) ^ (i >> 5));
  return old;
}

std::string BsdiffNew() {
  std::string edited = BsdiffOld();
  for (std::size_t i = 0; i < edited.size(); i += 500) edited[i] = static_cast<char>(edited[i] ^ 0x5a);
  std::string inserted;
  for (int i = 0; i < 5; ++i) inserted += "inserted code ";
  return edited.substr(0, 3000) + inserted + edited.substr(3000, 2000) + edited.substr(5100);
}

const std::string kBsdiffPatch = *HexDecode(
    "43525650415443480100000000000000521700000000000022000000000000003f0000000000000078dadbc1cd0006ee108a81114a9f6767"
    "40012950ba851955fc3344430300926a044178daedd15111001000054179041041041f220a22823c6298f17623dccd429a21419c23419c2e"
    "81e77caf4900bf5b12c4a912c49912c0535b823817d356043d78dacbcc2b4e2d2a494d5148ce4f4955c82493c70f00c7b81a2d");

TEST(PatchDecoderTest, RebuildsWhatBsdiffMade) {
  const TResult result = Apply(kBsdiffPatch, BsdiffOld());
  EXPECT_EQ(result.status, PatchStatus::kOk);
  EXPECT_EQ(result.written, BsdiffNew());
  // Made for another program: the same size, other bytes.
  std::string other = BsdiffOld();
  other[100] = 0;
  EXPECT_NE(Apply(kBsdiffPatch, other).written, BsdiffNew());
  EXPECT_EQ(Apply(kBsdiffPatch, BsdiffOld().substr(0, 4000)).status, PatchStatus::kSeekOutside);
}

PatchParts With(std::vector<PatchTriple> triples, std::string diff = {}, std::string extra = {},
                std::optional<std::uint64_t> newSize = std::nullopt) {
  PatchParts parts;
  parts.triples = std::move(triples);
  parts.diff = std::move(diff);
  parts.extra = std::move(extra);
  parts.newSize = newSize;
  return parts;
}

TEST(PatchDecoderTest, RefusesEachFaultWithItsStatus) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::string patch = BuildPatch(EditParts());
  PatchParts minusZero = EditParts();
  minusZero.minusZeroSeek = true;
  std::string otherMagic = patch;
  otherMagic[0] = 'X';
  std::string otherVersion = patch;
  otherVersion[8] = 2;
  std::string reserved = patch;
  reserved[13] = 1;
  std::string controlTooLong = patch;
  controlTooLong[31] = 0x7f;  // the control stream's size: far past the file
  const struct {
    const char* name;
    std::string patch;
    std::string old;
    PatchStatus status;
  } cases[] = {
      {"empty file", "", kOld, PatchStatus::kBadHeader},
      {"another format", otherMagic, kOld, PatchStatus::kBadHeader},
      {"another version", otherVersion, kOld, PatchStatus::kBadHeader},
      {"reserved bytes set", reserved, kOld, PatchStatus::kBadHeader},
      {"header cut short", patch.substr(0, patch::kPatchHeaderSize - 1), kOld, PatchStatus::kBadHeader},
      {"streams larger than the file", controlTooLong, kOld, PatchStatus::kStreamCut},
      {"negative add", BuildPatch(With({{-1, 0, 0}}, "", "", 1)), kOld, PatchStatus::kBadControl},
      {"negative copy", BuildPatch(With({{0, -1, 0}}, "", "", 1)), kOld, PatchStatus::kBadControl},
      {"minus zero", BuildPatch(minusZero), kOld, PatchStatus::kBadControl},
      {"add past the new size", BuildPatch(With({{10, 0, 0}}, std::string(10, '\0'), "", 9)), kOld,
       PatchStatus::kPastNewSize},
      {"copy past the new size", BuildPatch(With({{0, 10, 0}}, "", std::string(10, 'x'), 9)), kOld,
       PatchStatus::kPastNewSize},
      {"largest add", BuildPatch(With({{kMax, 0, 0}}, "", "", 5)), kOld, PatchStatus::kPastNewSize},
      {"largest copy after an add", BuildPatch(With({{1, kMax, 0}}, "x", "", 5)), kOld, PatchStatus::kPastNewSize},
      {"add reads past the old end", BuildPatch(With({{1001, 0, 0}}, std::string(1001, '\0'))), kOld,
       PatchStatus::kSeekOutside},
      {"seek before the old start", BuildPatch(With({{10, 0, -11}, {1, 0, 0}}, std::string(11, '\0'))), kOld,
       PatchStatus::kSeekOutside},
      {"seek past the old end", BuildPatch(With({{10, 0, 991}, {1, 0, 0}}, std::string(11, '\0'))), kOld,
       PatchStatus::kSeekOutside},
      {"largest seek", BuildPatch(With({{0, 1, kMax}, {0, 1, 0}}, "", "ab")), kOld, PatchStatus::kSeekOutside},
      {"smallest seek", BuildPatch(With({{0, 1, -kMax}, {0, 1, 0}}, "", "ab")), kOld, PatchStatus::kSeekOutside},
      {"a shorter old program (another source)", patch, kOld.substr(0, 899), PatchStatus::kSeekOutside},
      {"control stream ends early", BuildPatch(With({{0, 5, 0}}, "", "abcde", 6)), kOld, PatchStatus::kStreamCut},
      {"diff stream ends early", BuildPatch(With({{10, 0, 0}}, std::string(9, '\0'))), kOld,
       PatchStatus::kStreamCut},
      {"extra stream ends early", BuildPatch(With({{0, 10, 0}}, "", "abcdefghi")), kOld, PatchStatus::kStreamCut},
      {"a triple after the end", BuildPatch(With({{0, 2, 0}, {0, 0, 0}}, "", "ab")), kOld,
       PatchStatus::kTrailingBytes},
      {"diff bytes left over", BuildPatch(With({{2, 0, 0}}, "abc")), kOld, PatchStatus::kTrailingBytes},
      {"extra bytes left over", BuildPatch(With({{0, 2, 0}}, "", "abc")), kOld, PatchStatus::kTrailingBytes},
      {"bytes after the last stream", patch + "x", kOld, PatchStatus::kTrailingBytes},
      {"a stream after the last stream", patch + ZlibStream(""), kOld, PatchStatus::kTrailingBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Apply(c.patch, c.old).status, c.status);
  }
}

// Every stream's checksum is checked, the last one's included.
TEST(PatchDecoderTest, AFlippedChecksumInEachStreamIsCorrupt) {
  const std::string patch = BuildPatch(EditParts());
  const std::uint64_t ends[] = {DiffStreamOffset(patch), ExtraStreamOffset(patch), patch.size()};
  for (const std::uint64_t end : ends) {
    SCOPED_TRACE(end);
    std::string flipped = patch;
    flipped[end - 1] = static_cast<char>(flipped[end - 1] ^ 0x01);
    EXPECT_EQ(Apply(flipped, kOld).status, PatchStatus::kStreamCorrupt);
  }
}

// Whatever byte is cut, the patch is refused; whatever bit is flipped, it is refused or
// (a bit deflate never reads) still makes the same program: never a program of other bytes.
TEST(PatchDecoderTest, EveryCutAndEveryFlippedByteIsRefused) {
  const struct {
    const char* name;
    std::string patch;
    std::string old;
    std::string expected;
  } cases[] = {
      {"made here", BuildPatch(EditParts()), kOld, ApplyTriples(kOld, EditParts())},
      {"made by bsdiff", kBsdiffPatch, BsdiffOld(), BsdiffNew()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t at = 0; at < c.patch.size(); ++at) {
      SCOPED_TRACE(at);
      const PatchStatus cut = Apply(c.patch.substr(0, at), c.old).status;
      EXPECT_EQ(cut, at < patch::kPatchHeaderSize ? PatchStatus::kBadHeader : PatchStatus::kStreamCut);
      for (const char mask : {'\x01', '\x80'}) {
        std::string flipped = c.patch;
        flipped[at] = static_cast<char>(flipped[at] ^ mask);
        const TResult result = Apply(flipped, c.old);
        EXPECT_TRUE(result.status != PatchStatus::kOk || result.written == c.expected) << int(mask);
      }
    }
  }
}

// A source that cannot be read, a sink that refuses, a progress that stops.
TEST(PatchDecoderTest, TheCallersFailuresStopIt) {
  class FailingSource : public ByteSource {
   public:
    std::uint64_t Size() override { return 1000; }
    void ReadAt(std::uint64_t, void*, std::size_t) override { throw ReadError("gone"); }
  };
  const std::string patchBytes = BuildPatch(EditParts());
  MemorySource patch(BytesOf(patchBytes));
  MemorySource old(BytesOf(kOld));
  {
    FailingSource failing;
    StringSink sink;
    EXPECT_EQ(patch::ApplyPatch(patch, failing, sink), PatchStatus::kReadFailed);
  }
  {
    RefusingSink sink(100);
    EXPECT_EQ(patch::ApplyPatch(patch, old, sink), PatchStatus::kSinkFailed);
  }
  {
    StringSink sink;
    std::vector<std::uint64_t> reports;
    const auto stopAtTheSecond = [&](std::uint64_t written) {
      reports.push_back(written);
      return reports.size() < 2;
    };
    EXPECT_EQ(patch::ApplyPatch(patch, old, sink, stopAtTheSecond), PatchStatus::kCancelled);
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{400, 450}));
  }
  EXPECT_EQ(patch::AnnouncedNewSize(patch), 860u);
}

}  // namespace
}  // namespace corva::test
