#include "platform/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zip/zip_errors.h"
#include "support/zip_builder.h"
#include "support/string_sink.h"

namespace corva::zip {
namespace {

using test::Archive;
using test::Entry;

enum class OpenResult { kOpened, kBadStream, kUnhandledType, kZipInvalid };

struct ExpectedEntry {
  std::string name;
  EntryStatus status;
  std::string data;  // compared when the status is kOk
};

struct ReaderCase {
  const char* label;
  std::string archive;
  OpenResult open;
  std::vector<ExpectedEntry> entries;
};

using test::StringSink;

// Program-like content: runs of text, repeated structures and noise.
std::string SampleData(std::size_t size) {
  std::string data;
  std::uint32_t state = 12345;
  while (data.size() < size) {
    state = state * 1103515245 + 12345;
    if (state % 3 == 0) {
      data += "mov eax, [ebp+8]; call Trevalion::Update; ";
    } else {
      for (int i = 0; i < 16; ++i) data += static_cast<char>((state >> (i % 24)) & 0xFF);
    }
  }
  data.resize(size);
  return data;
}

const std::string kText = "hello, package";
const std::string kBig = SampleData(300000);
const std::string kUtf8Name = "\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF.exe";  // 客户端.exe
const std::string kGbkName = "\xBF\xCD\xBB\xA7\xB6\xCB.exe";               // 客户端.exe

std::string Truncated(std::string archive, std::size_t size) {
  archive.resize(size);
  return archive;
}

std::string SimpleArchive() { return Archive({Entry("readme.txt", kText), Entry("bin/app.exe", kBig)}).Build(); }

std::vector<ReaderCase> Cases() {
  const std::string simple = SimpleArchive();
  const std::string deflatedBig = test::DeflateRaw(kBig);
  return {
      {"stored",
       Archive({Entry("a.txt", kText).Method(0)}).Build(),
       OpenResult::kOpened,
       {{"a.txt", EntryStatus::kOk, kText}}},
      {"deflated",
       simple,
       OpenResult::kOpened,
       {{"readme.txt", EntryStatus::kOk, kText}, {"bin/app.exe", EntryStatus::kOk, kBig}}},
      {"data descriptors",
       Archive({Entry("a.exe", kBig).DataDescriptor(), Entry("b.txt", kText).Method(0).DataDescriptor()}).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kOk, kBig}, {"b.txt", EntryStatus::kOk, kText}}},
      {"zip64 records and extra fields",
       Archive({Entry("a.exe", kBig).Zip64(), Entry("b.exe", kText).DataDescriptor().Zip64()}).Zip64End().Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kOk, kBig}, {"b.exe", EntryStatus::kOk, kText}}},
      {"utf-8 name",
       Archive({Entry(kUtf8Name, kText).Flags(kFlagUtf8)}).Build(),
       OpenResult::kOpened,
       {{kUtf8Name, EntryStatus::kOk, kText}}},
      {"cp936 name",
       Archive({Entry(kGbkName, kText)}).Build(),
       OpenResult::kOpened,
       {{kGbkName, EntryStatus::kOk, kText}}},
      {"archive comment",
       Archive({Entry("a.exe", kText)}).Comment("built by the release job").Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kOk, kText}}},
      {"longest comment",
       Archive({Entry("a.exe", kText)}).Comment(std::string(65535, 'c')).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kOk, kText}}},
      {"stub in front",
       Archive({Entry("a.exe", kBig)}).Prefix("MZ" + std::string(510, 'x')).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kOk, kBig}}},
      {"no entries", Archive({}).Build(), OpenResult::kOpened, {}},
      {"folder and empty file",
       Archive({Entry("bin/", ""), Entry("empty.exe", "")}).Build(),
       OpenResult::kOpened,
       {{"bin/", EntryStatus::kOk, ""}, {"empty.exe", EntryStatus::kOk, ""}}},
      {"encrypted",
       Archive({Entry("a.exe", kText).Flags(kFlagEncrypted)}).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kEncrypted, ""}}},
      {"unsupported method",
       Archive({Entry("a.exe", kText).Method(12), Entry("b.exe", kText)}).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kUnsupportedMethod, ""}, {"b.exe", EntryStatus::kOk, kText}}},
      {"crc mismatch",
       Archive({Entry("a.exe", kBig).Crc(0x12345678)}).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kCrcMismatch, ""}}},
      {"deflate data past the declared size",
       Archive({Entry("a.exe", kBig).DeclaredSize(1000)}).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kSizeMismatch, ""}}},
      {"deflate data short of the declared size",
       Archive({Entry("a.exe", kText).DeclaredSize(1000)}).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kSizeMismatch, ""}}},
      {"stored data past the declared size",
       Archive({Entry("a.exe", kText).Method(0).DeclaredSize(3)}).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kSizeMismatch, ""}}},
      {"deflate bomb",
       Archive({Entry("a.exe", std::string(16 << 20, '\0')).DeclaredSize(4096)}).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kSizeMismatch, ""}}},
      {"invalid deflate stream",
       Archive({Entry("a.exe", kText).Encoded(std::string(4, '\xFF'))}).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kCorruptData, ""}}},
      {"deflate stream cut short",
       Archive({Entry("a.exe", kBig).Encoded(deflatedBig.substr(0, 5000))}).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kCorruptData, ""}}},
      {"damaged local header",
       Archive({Entry("a.exe", kText).DamageLocalHeader(), Entry("b.exe", kText)}).Build(),
       OpenResult::kOpened,
       {{"a.exe", EntryStatus::kBadLocalHeader, ""}, {"b.exe", EntryStatus::kOk, kText}}},
      {"empty file", "", OpenResult::kBadStream, {}},
      {"html page",
       "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>\n",
       OpenResult::kUnhandledType,
       {}},
      {"cut in the first entry", Truncated(simple, 40), OpenResult::kUnhandledType, {}},
      {"cut in the data", Truncated(simple, simple.size() / 2), OpenResult::kUnhandledType, {}},
      {"cut in the end record", Truncated(simple, simple.size() - 1), OpenResult::kUnhandledType, {}},
      {"directory outside the file",
       Archive({Entry("a.exe", kText)}).DirectoryOffset(0x7FFFFFF0).Build(),
       OpenResult::kZipInvalid,
       {}},
      {"directory larger than the file",
       Archive({Entry("a.exe", kText)}).DirectorySize(0x10000000).Build(),
       OpenResult::kZipInvalid,
       {}},
      {"directory cut short",
       Archive({Entry("a.exe", kText), Entry("b.exe", kText)}).DirectorySize(100).Build(),
       OpenResult::kZipInvalid,
       {}},
      {"more entries stated than present",
       Archive({Entry("a.exe", kText)}).EntryCount(2).Build(),
       OpenResult::kZipInvalid,
       {}},
      {"2^64 entries stated",
       Archive({Entry("a.exe", kText)}).Zip64End().EntryCount(UINT64_MAX).Build(),
       OpenResult::kZipInvalid,
       {}},
  };
}

OpenResult Open(ByteSource& source, std::optional<ZipReader>& reader) {
  try {
    reader.emplace(source);
    return OpenResult::kOpened;
  } catch (const EAbBadStream&) {
    return OpenResult::kBadStream;
  } catch (const EAbUnhandledType&) {
    return OpenResult::kUnhandledType;
  } catch (const EAbZipInvalid&) {
    return OpenResult::kZipInvalid;
  }
}

TEST(ZipReader, ReadsEveryEntryOrNamesItsFault) {
  for (const ReaderCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    MemorySource source(Bytes(reinterpret_cast<const std::uint8_t*>(c.archive.data()), c.archive.size()));
    std::optional<ZipReader> reader;
    ASSERT_EQ(Open(source, reader), c.open);
    if (!reader) continue;
    std::vector<ExpectedEntry> seen;
    reader->ForEachEntry([&](const ZipEntry& entry) {
      EntryData data{};
      StringSink sink;
      EntryStatus status = reader->Locate(entry, data);
      if (status == EntryStatus::kOk) status = reader->Decode(entry, data, sink);
      seen.push_back({entry.name, status, status == EntryStatus::kOk ? sink.text : ""});
      return true;
    });
    ASSERT_EQ(seen.size(), c.entries.size());
    EXPECT_EQ(reader->EntryCount(), c.entries.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].name, c.entries[i].name);
      EXPECT_EQ(seen[i].status, c.entries[i].status) << c.entries[i].name;
      EXPECT_TRUE(seen[i].data == c.entries[i].data) << c.entries[i].name;
    }
  }
}

TEST(ZipReader, CountsEntriesPastTheSixteenBitLimit) {
  test::ZipBuilderSpec spec;
  for (int i = 0; i < 70000; ++i) spec.entries.push_back(Entry(std::to_string(i) + ".txt", "").Method(0));
  for (const bool zip64 : {false, true}) {
    spec.zip64End = zip64;
    const std::string archive = spec.Build();
    MemorySource source(Bytes(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
    ZipReader reader(source);
    EXPECT_EQ(reader.EntryCount(), 70000u) << "zip64 " << zip64;
  }
}

TEST(ZipReader, ReportsDirectoryProgressUpTo100) {
  const std::string archive = SimpleArchive();
  MemorySource source(Bytes(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
  std::vector<int> reports;
  ZipReader reader(source, [&](std::uint8_t percent) { reports.push_back(percent); });
  EXPECT_EQ(reports, (std::vector<int>{50, 100}));
}

TEST(ZipEntry, TakesAttributesAndTimeFromTheDirectory) {
  const std::string archive = Archive({Entry("dos.exe", "").MadeBy(20, 0x21),
                                       Entry("unix.exe", "").MadeBy(0x031E, 0100444u << 16).UnixTime(1700000000),
                                       Entry("dir", "").MadeBy(0x031E, 0040755u << 16)})
                                  .Build();
  MemorySource source(Bytes(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
  ZipReader reader(source);
  std::vector<ZipEntry> entries;
  reader.ForEachEntry([&](const ZipEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].DosAttributes(), kDosReadOnly | kDosArchive);
  EXPECT_FALSE(entries[0].unixModificationTime);
  EXPECT_EQ(entries[0].dosDate, 0x5A21);
  EXPECT_EQ(entries[1].DosAttributes(), kDosReadOnly);
  EXPECT_EQ(entries[1].unixModificationTime, 1700000000);
  EXPECT_FALSE(entries[1].IsDirectory());
  EXPECT_TRUE(entries[2].IsDirectory());
}

}  // namespace
}  // namespace corva::zip
