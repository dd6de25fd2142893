#include "package.h"

#include <optional>
#include <vector>

#include "packer.h"
#include "platform/sha256.h"
#include "platform/zip/zip_errors.h"
#include "platform/zip/zip_names.h"
#include "platform/zip/zip_reader.h"
#include "text_encoding.h"

namespace corva::packer {
namespace {

// The entry's name as a launcher on a code page 936 system reads it, or nothing when it
// cannot: Windows would write an unusable "?" for a character the code page lacks.
std::optional<std::string> NameInCp936(const zip::ZipEntry& entry) {
  if (!entry.IsUtf8()) return entry.name;
  try {
    return Utf8ToCp936(entry.name);
  } catch (const PackError&) {
    return std::nullopt;
  }
}

bool IsProgram(const zip::ZipEntry& entry) {
  if (entry.IsDirectory()) return false;
  const auto name = NameInCp936(entry);
  return name && zip::ExtractedName(*name, zip::kProgramMask, IsCp936LeadByte).has_value();
}

std::string ShownName(const zip::ZipEntry& entry) {
  if (entry.IsUtf8()) return entry.name;
  try {
    return Cp936ToUtf8(entry.name);
  } catch (const PackError&) {
    return entry.name;
  }
}

const char* StatusText(zip::EntryStatus status) {
  switch (status) {
    case zip::EntryStatus::kOk:
      return "is fine";
    case zip::EntryStatus::kEncrypted:
      return "is encrypted";
    case zip::EntryStatus::kUnsupportedMethod:
      return "is compressed with a method the launcher cannot unpack (use Deflate)";
    case zip::EntryStatus::kBadLocalHeader:
      return "has a damaged local header";
    case zip::EntryStatus::kCorruptData:
      return "holds damaged compressed data";
    case zip::EntryStatus::kSizeMismatch:
      return "does not unpack to its declared size";
    case zip::EntryStatus::kCrcMismatch:
      return "fails its CRC check";
    case zip::EntryStatus::kSinkFailed:
    case zip::EntryStatus::kReadFailed:
      return "cannot be read";
  }
  return "cannot be read";
}

std::vector<zip::ZipEntry> ProgramEntries(zip::ZipReader& reader) {
  std::vector<zip::ZipEntry> programs;
  reader.ForEachEntry([&](const zip::ZipEntry& entry) {
    if (IsProgram(entry)) programs.push_back(entry);
    return programs.size() < 3;  // enough to say there are several
  });
  return programs;
}

zip::EntryStatus DecodeEntry(zip::ZipReader& reader, const zip::ZipEntry& entry, zip::EntrySink& sink) {
  zip::EntryData data{};
  const zip::EntryStatus located = reader.Locate(entry, data);
  if (located != zip::EntryStatus::kOk) return located;
  return reader.Decode(entry, data, sink);
}

PackageProgram CheckProgram(zip::ZipReader& reader, const std::string& quoted) {
  const std::vector<zip::ZipEntry> programs = ProgramEntries(reader);
  if (programs.empty())
    throw PackError(quoted +
                    " holds no program (a .exe entry): the launcher would install nothing; "
                    "put the client's .exe in the ZIP");
  if (programs.size() > 1)
    throw PackError(quoted + " holds more than one program (\"" + ShownName(programs[0]) + "\", \"" +
                    ShownName(programs[1]) + "\"): the launcher installs only the last; ship exactly one .exe");
  HashingSink program;
  const zip::EntryStatus status = DecodeEntry(reader, programs[0], program);
  if (status != zip::EntryStatus::kOk)
    throw PackError(quoted + ": its program \"" + ShownName(programs[0]) + "\" " + StatusText(status) +
                    "; make the ZIP again");
  if (program.bytes == 0)
    throw PackError(quoted + ": the package's program has no bytes (\"" + ShownName(programs[0]) +
                    "\"): a launcher would never count it as current and download the package at "
                    "every start; put the client's .exe in the ZIP");
  return {ShownName(programs[0]), program.hash.HexDigest(), program.bytes};
}

// Whether the bytes begin as a ZIP archive does, with an entry's local header.
bool StartsAsZip(ByteSource& package) {
  unsigned char head[4] = {};
  try {
    if (package.Size() < sizeof head) return false;
    package.ReadAt(0, head, sizeof head);
  } catch (const ReadError&) {
    return false;
  }
  return head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

}  // namespace

std::string PackageSha256(ByteSource& package) { return HexEncode(Sha256Of(package)); }

PackageProgram CheckPackage(ByteSource& package, const std::string& shownAs) {
  try {
    zip::ZipReader reader(package);
    return CheckProgram(reader, shownAs);
  } catch (const EAbBadStream&) {
    throw PackError(shownAs + " is empty: give the ZIP package the launcher downloads");
  } catch (const EAbUnhandledType&) {
    if (StartsAsZip(package))
      throw PackError(shownAs +
                      " is a cut ZIP archive (it ends before its list of entries): copy or download the whole "
                      "file again");
    throw PackError(shownAs +
                    " is not a ZIP archive (a text file or a saved web page?): give the ZIP package the "
                    "launcher downloads");
  } catch (const EAbZipInvalid& error) {
    throw PackError(shownAs + " is a damaged ZIP archive (" + error.what() + "): make the ZIP again");
  } catch (const ReadError&) {
    throw PackError("cannot read " + shownAs);
  }
}

void WriteProgram(ByteSource& package, const std::string& shownPath, zip::EntrySink& sink) {
  try {
    zip::ZipReader reader(package);
    const std::vector<zip::ZipEntry> programs = ProgramEntries(reader);
    if (programs.size() == 1 && DecodeEntry(reader, programs[0], sink) == zip::EntryStatus::kOk) return;
  } catch (const EAbException&) {
  } catch (const ReadError&) {
  }
  throw PackError("cannot unpack the program of \"" + shownPath + "\"");
}

}  // namespace corva::packer
