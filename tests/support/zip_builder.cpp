#include "support/zip_builder.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace corva::test {
namespace {

constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;

void Put16(std::string& out, std::uint64_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint64_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, (value >> 16) & 0xFFFF);
}
void Put64(std::string& out, std::uint64_t value) {
  Put32(out, value & 0xFFFFFFFF);
  Put32(out, value >> 32);
}

std::string Encode(const ZipBuilderEntry& entry) {
  if (entry.encoded) return *entry.encoded;
  return entry.method == 8 ? DeflateRaw(entry.data) : entry.data;
}

std::uint16_t GeneralFlags(const ZipBuilderEntry& entry) {
  return static_cast<std::uint16_t>(entry.flags | (entry.dataDescriptor ? 0x0008 : 0));
}

std::string TimestampExtra(const ZipBuilderEntry& entry) {
  std::string extra;
  if (!entry.unixModificationTime) return extra;
  Put16(extra, 0x5455);
  Put16(extra, 5);
  extra += '\x01';
  Put32(extra, *entry.unixModificationTime);
  return extra;
}

}  // namespace

std::string DeflateRaw(const std::string& data, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::uint32_t Crc32(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string ZipBuilderSpec::Build() const {
  const ZipBuilderSpec& spec = *this;
  std::string out = spec.prefix;
  std::string directory;
  std::vector<std::uint64_t> offsets;
  for (const ZipBuilderEntry& named : spec.entries) {
    const ZipBuilderEntry& entry = named.sharesDataOf ? spec.entries.at(*named.sharesDataOf) : named;
    const std::string encoded = Encode(entry);
    const std::uint32_t crc = entry.crc.value_or(Crc32(entry.data));
    const std::uint64_t size = entry.uncompressedSize.value_or(entry.data.size());
    const std::size_t localStart = out.size();
    const std::uint64_t offset = named.sharesDataOf ? offsets.at(*named.sharesDataOf) : localStart - spec.prefix.size();
    offsets.push_back(offset);
    const std::uint16_t needed = entry.zip64 ? 45 : 20;

    std::string localExtra;
    if (entry.zip64) {
      Put16(localExtra, 0x0001);
      Put16(localExtra, 16);
      Put64(localExtra, entry.dataDescriptor ? 0 : size);
      Put64(localExtra, entry.dataDescriptor ? 0 : encoded.size());
    }
    Put32(out, entry.damageLocalHeader ? 0x04034b51 : 0x04034b50);
    Put16(out, needed);
    Put16(out, GeneralFlags(entry));
    Put16(out, entry.method);
    Put16(out, entry.dosTime);
    Put16(out, entry.dosDate);
    Put32(out, entry.dataDescriptor ? 0 : crc);
    Put32(out, entry.zip64 ? kSaturated32 : entry.dataDescriptor ? 0 : encoded.size());
    Put32(out, entry.zip64 ? kSaturated32 : entry.dataDescriptor ? 0 : size);
    Put16(out, entry.name.size());
    Put16(out, localExtra.size());
    out += entry.name + localExtra + encoded;
    if (entry.dataDescriptor) {
      Put32(out, 0x08074b50);
      Put32(out, crc);
      if (entry.zip64) {
        Put64(out, encoded.size());
        Put64(out, size);
      } else {
        Put32(out, encoded.size());
        Put32(out, size);
      }
    }
    if (named.sharesDataOf) out.resize(localStart);  // the shared entry's header and data serve

    std::string centralExtra;
    if (entry.zip64) {
      Put16(centralExtra, 0x0001);
      Put16(centralExtra, 24);
      Put64(centralExtra, size);
      Put64(centralExtra, encoded.size());
      Put64(centralExtra, offset);
    }
    centralExtra += TimestampExtra(entry);
    Put32(directory, 0x02014b50);
    Put16(directory, entry.versionMadeBy);
    Put16(directory, needed);
    Put16(directory, GeneralFlags(entry));
    Put16(directory, entry.method);
    Put16(directory, entry.dosTime);
    Put16(directory, entry.dosDate);
    Put32(directory, crc);
    Put32(directory, entry.zip64 ? kSaturated32 : encoded.size());
    Put32(directory, entry.zip64 ? kSaturated32 : size);
    Put16(directory, named.name.size());
    Put16(directory, centralExtra.size());
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, entry.externalAttributes);
    Put32(directory, entry.zip64 ? kSaturated32 : offset);
    directory += named.name + centralExtra;
  }

  const std::uint64_t statedOffset = spec.directoryOffset.value_or(out.size() - spec.prefix.size());
  const std::uint64_t statedSize = spec.directorySize.value_or(directory.size());
  const std::uint64_t count = spec.entryCount.value_or(spec.entries.size());
  out += directory;
  if (spec.zip64End) {
    const std::uint64_t recordOffset = out.size();
    Put32(out, 0x06064b50);
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, count);
    Put64(out, count);
    Put64(out, statedSize);
    Put64(out, statedOffset);
    Put32(out, 0x07064b50);
    Put32(out, 0);
    Put64(out, recordOffset);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, spec.zip64End ? 0xFFFF : count);
  Put16(out, spec.zip64End ? 0xFFFF : count);
  Put32(out, spec.zip64End ? kSaturated32 : statedSize);
  Put32(out, spec.zip64End ? kSaturated32 : statedOffset);
  Put16(out, spec.comment.size());
  out += spec.comment;
  return out;
}

}  // namespace corva::test
