/*
 * Converts the record of an unfinished download to text and back, and measures how much of that
 * download is on disk. ReadPartialRecord caps the file's size and hands its bytes to
 * ParsePartialRecord, which takes the lines in one fixed order, so the parser and
 * FormatPartialRecord must change together. A missing, unreadable or malformed record gives
 * nullopt, with ReadError caught here. KeptPartialSize then holds the temporary file against the
 * size in a record passed to it.
 */
#include "install/partial_download.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/sha256.h"

namespace corva {
namespace {

constexpr std::string_view kPartialRecordHeader = "CorvaPartial 1";
constexpr std::size_t kMaxUrlLength = 2048;
constexpr std::size_t kMaxValidatorLength = 256;

bool IsPlainValue(std::string_view value, std::size_t maxLength) {
  // The cast matters where char is signed: a byte from 0x80 up would be negative there and be
  // refused as a control character.
  return !value.empty() && value.size() <= maxLength && std::all_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  });
}

// The value of the line at the start of `bytes` that reads "<name> <value>\n"; the line is
// taken from `bytes`.
std::optional<std::string_view> TakeLine(std::string_view& bytes, std::string_view name) {
  const std::size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = bytes.substr(0, end);
  bytes.remove_prefix(end + 1);
  if (name.empty()) return line;
  // The length test comes first so that line[name.size()] exists. For the name "size", "size 42"
  // yields "42", while "sizes 42" fails at the space.
  if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ' ')
    return std::nullopt;
  return line.substr(name.size() + 1);
}

}  // namespace

std::optional<TPartialRecord> ParsePartialRecord(std::string_view bytes) {
  if (bytes.size() > kMaxPartialRecordSize) return std::nullopt;
  const auto header = TakeLine(bytes, {});
  const auto url = TakeLine(bytes, "url");
  const auto size = TakeLine(bytes, "size");
  const auto sha256 = TakeLine(bytes, "sha256");
  const auto validator = TakeLine(bytes, "validator");
  // Bytes left after the fifth line refuse the record, so a repeated or added line is not
  // overlooked.
  if (!header || *header != kPartialRecordHeader || !url || !size || !sha256 || !validator || !bytes.empty())
    return std::nullopt;
  const auto sizeValue = ParseDecimal(*size);
  if (!IsPlainValue(*url, kMaxUrlLength) || !sizeValue || *sizeValue == 0 || !IsSha256HexDigest(*sha256) ||
      !IsPlainValue(*validator, kMaxValidatorLength))
    return std::nullopt;
  return TPartialRecord{std::string(*url), static_cast<std::uint64_t>(*sizeValue), std::string(*sha256),
                        std::string(*validator)};
}

std::string FormatPartialRecord(const TPartialRecord& record) {
  return std::string(kPartialRecordHeader) + "\nurl " + record.url + "\nsize " + std::to_string(record.size) +
         "\nsha256 " + record.sha256 + "\nvalidator " + record.validator + "\n";
}

std::optional<TPartialRecord> ReadPartialRecord(fs::FileSystem& fileSystem, const TInstallFiles& files) {
  const auto source = fileSystem.OpenForReading(files.PartialRecord());
  if (!source) return std::nullopt;
  try {
    const std::uint64_t size = source->Size();
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > kMaxPartialRecordSize) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    source->ReadAt(0, bytes.data(), bytes.size());
    return ParsePartialRecord(bytes);
  } catch (const ReadError&) {
    return std::nullopt;
  }
}

bool WritePartialRecord(fs::FileSystem& fileSystem, const TInstallFiles& files, const TPartialRecord& record) {
  const std::string text = FormatPartialRecord(record);
  {
    // The inner scope destroys the output before RemoveFile runs, so a half-written record is not
    // still held by it when it is deleted.
    const auto output = fileSystem.CreateForWriting(files.PartialRecord());
    if (output && output->Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) return true;
  }
  fileSystem.RemoveFile(files.PartialRecord());
  return false;
}

std::optional<std::uint64_t> KeptPartialSize(fs::FileSystem& fileSystem, const TInstallFiles& files,
                                             const TPartialRecord& record) {
  const auto kept = fileSystem.OpenForReading(files.FTempFile);
  if (!kept) return std::nullopt;
  try {
    const std::uint64_t size = kept->Size();
    // Equal sizes count as kept, and an empty file gives 0, not nullopt. With a record of 1000
    // bytes, a file of 1001 is refused.
    if (size <= record.size) return size;
  } catch (const ReadError&) {
  }
  return std::nullopt;
}

}  // namespace corva
