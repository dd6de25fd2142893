#include "delta_making.h"

#include "packer.h"

#ifdef _WIN32

namespace corva::packer {

DeltaPatches::DeltaPatches(const DeltaSources&) {
  throw PackError(
      "--delta-from needs the Linux packer (build/host/tools/packer/corva_pack), which makes patches with Debian's "
      "bsdiff");
}

DeltaPatches::~DeltaPatches() = default;

void DeltaPatches::Publish() {}

}  // namespace corva::packer

#else

#include <bzlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "file_io.h"
#include "platform/patch/patch_decoder.h"
#include "platform/patch/patch_format.h"
#include "platform/sha256.h"
#include "release_signing.h"

extern char** environ;

namespace corva::packer {
namespace {

// Debian's bsdiff, by its full path: the packer runs no program a PATH entry could plant.
constexpr char kBsdiff[] = "/usr/bin/bsdiff";
constexpr char kBsdiffMagic[] = "BSDIFF40";
constexpr std::size_t kBsdiffHeaderSize = 32;
constexpr std::size_t kChunk = 64 * 1024;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

using UniqueFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

UniqueFile Create(const std::string& path) {
  UniqueFile file(std::fopen(path.c_str(), "wbx"), &std::fclose);
  if (!file) throw PackError("cannot create " + Quoted(path) + ": " + std::strerror(errno));
  return file;
}

void Close(UniqueFile file, const std::string& path) {
  if (std::fclose(file.release()) != 0) throw PackError("cannot write " + Quoted(path) + ": " + std::strerror(errno));
}

class FileSink : public zip::EntrySink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool Write(const std::uint8_t* data, std::size_t size) override { return std::fwrite(data, 1, size, file_) == size; }

 private:
  std::FILE* file_;
};

void WriteProgramTo(const std::string& package, const std::string& path) {
  const auto source = OpenFileSource(package);
  UniqueFile file = Create(path);
  FileSink sink(file.get());
  WriteProgram(*source, package, sink);
  Close(std::move(file), path);
}

// bsdiff OLD NEW PATCH, its own words kept in `log` for the line that says why it failed.
void RunBsdiff(const std::string& oldProgram, const std::string& newProgram, const std::string& out,
               const std::string& log) {
  if (::access(kBsdiff, X_OK) != 0)
    throw PackError(std::string("--delta-from needs Debian's bsdiff (apt-get install bsdiff): no ") + kBsdiff);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string program = kBsdiff;
  std::vector<char*> argv{program.data(), const_cast<char*>(oldProgram.c_str()),
                          const_cast<char*>(newProgram.c_str()), const_cast<char*>(out.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, kBsdiff, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw PackError(std::string("cannot run ") + kBsdiff + ": " + std::strerror(spawned));
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::string said;
  std::getline(std::ifstream(log), said);
  throw PackError(std::string(kBsdiff) + " failed (" + (said.empty() ? "no message" : said) + ")" +
                  (WIFSIGNALED(status) ? ", killed by signal " + std::to_string(WTERMSIG(status)) : ""));
}

class BzDecompressor {
 public:
  BzDecompressor() {
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) throw PackError("bzip2 cannot start");
  }
  BzDecompressor(const BzDecompressor&) = delete;
  BzDecompressor& operator=(const BzDecompressor&) = delete;
  ~BzDecompressor() { BZ2_bzDecompressEnd(&stream); }
  bz_stream stream{};
};

class ZlibCompressor {
 public:
  explicit ZlibCompressor(std::FILE* out) : out_(out) {
    if (deflateInit(&stream_, Z_BEST_COMPRESSION) != Z_OK) throw PackError("zlib cannot start");
  }
  ZlibCompressor(const ZlibCompressor&) = delete;
  ZlibCompressor& operator=(const ZlibCompressor&) = delete;
  ~ZlibCompressor() { deflateEnd(&stream_); }

  void Add(std::uint8_t* data, std::size_t size) { Run(data, size, Z_NO_FLUSH); }
  // Ends the stream; answers its compressed size.
  std::uint64_t Finish() {
    Run(nullptr, 0, Z_FINISH);
    return written_;
  }

 private:
  void Run(std::uint8_t* data, std::size_t size, int flush) {
    stream_.next_in = data;
    stream_.avail_in = static_cast<uInt>(size);
    for (;;) {
      stream_.next_out = buffer_.data();
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      const int result = deflate(&stream_, flush);
      if (result == Z_STREAM_ERROR) throw PackError("zlib failed");
      const std::size_t produced = buffer_.size() - stream_.avail_out;
      if (std::fwrite(buffer_.data(), 1, produced, out_) != produced) throw PackError("cannot write the patch");
      written_ += produced;
      if (flush == Z_FINISH ? result == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0) return;
    }
  }

  std::FILE* out_;
  z_stream stream_{};
  std::array<std::uint8_t, kChunk> buffer_{};
  std::uint64_t written_ = 0;
};

// The bzip2 stream at [begin, end) of bsdiff's patch, as one zlib stream written to `out`;
// answers the zlib stream's size.
std::uint64_t Recompress(ByteSource& bsdiff, std::uint64_t begin, std::uint64_t end, std::FILE* out) {
  BzDecompressor bz;
  ZlibCompressor zlib(out);
  std::array<char, kChunk> input{};
  std::array<char, kChunk> plain{};
  for (int result = BZ_OK; result != BZ_STREAM_END;) {
    if (bz.stream.avail_in == 0) {
      if (begin == end) throw PackError("bsdiff wrote a patch cut short");
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - begin));
      bsdiff.ReadAt(begin, input.data(), length);
      begin += length;
      bz.stream.next_in = input.data();
      bz.stream.avail_in = static_cast<unsigned>(length);
    }
    bz.stream.next_out = plain.data();
    bz.stream.avail_out = static_cast<unsigned>(plain.size());
    result = BZ2_bzDecompress(&bz.stream);
    if (result != BZ_OK && result != BZ_STREAM_END) throw PackError("bsdiff wrote a damaged patch");
    zlib.Add(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size() - bz.stream.avail_out);
  }
  if (bz.stream.avail_in != 0 || begin != end) throw PackError("bsdiff wrote a patch with bytes left over");
  return zlib.Finish();
}

// bsdiff's patch (BSDIFF40: a header of three sign-magnitude values, then three bzip2
// streams) in the launcher's format, written to `out`.
void Repack(const std::string& bsdiffPath, const std::string& out) {
  const auto bsdiff = OpenFileSource(bsdiffPath);
  std::array<std::uint8_t, kBsdiffHeaderSize> header{};
  if (bsdiff->Size() < header.size()) throw PackError("bsdiff wrote no patch");
  bsdiff->ReadAt(0, header.data(), header.size());
  const auto value = [&](std::size_t at) {
    return patch::ReadControlValue(std::span<const std::uint8_t, 8>(header.data() + at, 8)).value_or(-1);
  };
  const std::int64_t control = value(8), diff = value(16), newSize = value(24);
  const std::uint64_t rest = bsdiff->Size() - header.size();
  if (std::memcmp(header.data(), kBsdiffMagic, 8) != 0 || control < 0 || diff < 0 || newSize < 0 ||
      static_cast<std::uint64_t>(control) > rest || static_cast<std::uint64_t>(diff) > rest - control)
    throw PackError("bsdiff wrote a patch of another format");
  UniqueFile file = Create(out);
  std::fseek(file.get(), patch::kPatchHeaderSize, SEEK_SET);
  const std::uint64_t diffAt = header.size() + static_cast<std::uint64_t>(control);
  const std::uint64_t extraAt = diffAt + static_cast<std::uint64_t>(diff);
  patch::TPatchHeader ours{static_cast<std::uint64_t>(newSize), 0, 0};
  ours.controlSize = Recompress(*bsdiff, header.size(), diffAt, file.get());
  ours.diffSize = Recompress(*bsdiff, diffAt, extraAt, file.get());
  Recompress(*bsdiff, extraAt, bsdiff->Size(), file.get());
  const std::string headerBytes = patch::PatchHeaderBytes(ours);
  std::fseek(file.get(), 0, SEEK_SET);
  if (std::fwrite(headerBytes.data(), 1, headerBytes.size(), file.get()) != headerBytes.size())
    throw PackError("cannot write " + Quoted(out));
  Close(std::move(file), out);
}

// The launcher's own decoder must make the new program of the old one with this patch.
void CheckRebuilds(const std::string& patchPath, const std::string& oldProgram, const PackageProgram& newProgram,
                   const std::string& oldPackage) {
  const auto patchSource = OpenFileSource(patchPath);
  const auto oldSource = OpenFileSource(oldProgram);
  HashingSink rebuilt;
  const patch::PatchStatus status = patch::ApplyPatch(*patchSource, *oldSource, rebuilt);
  if (status != patch::PatchStatus::kOk || rebuilt.bytes != newProgram.size ||
      rebuilt.hash.HexDigest() != newProgram.sha256)
    throw PackError("the patch from " + Quoted(oldPackage) +
                    " does not rebuild the new program with the launcher's decoder (status " +
                    std::to_string(static_cast<int>(status)) + "): nothing written");
}

std::string Stem(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Percent(std::uint64_t part, std::uint64_t whole) {
  const std::uint64_t tenths = whole == 0 ? 0 : (part * 1000 + whole / 2) / whole;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

}  // namespace

DeltaPatches::DeltaPatches(const DeltaSources& sources) : folder_(FolderOf(sources.releasePath)) {
  std::string work = folder_ + "/." + FileName(sources.releasePath) + ".deltas-XXXXXX";
  if (!::mkdtemp(work.data())) throw PackError("cannot make a folder beside " + Quoted(sources.releasePath) + ": " +
                                               std::strerror(errno));
  workFolder_ = work;
  try {
    Make(sources);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(workFolder_, ignored);
    throw;
  }
}

void DeltaPatches::Make(const DeltaSources& sources) {
  const std::string newProgram = workFolder_ + "/new";
  WriteProgramTo(sources.newPackage, newProgram);
  for (std::size_t i = 0; i < sources.oldPackages.size(); ++i) {
    const std::string& oldPackage = sources.oldPackages[i];
    const auto source = OpenFileSource(oldPackage);
    const PackageProgram oldProgram = CheckPackage(*source, oldPackage);
    if (oldProgram.sha256 == sources.newProgram.sha256) {
      notes_.push_back("delta from " + oldPackage + ": none needed, its program is the release's");
      continue;
    }
    if (std::any_of(deltas_.begin(), deltas_.end(),
                    [&](const TReleaseDelta& made) { return made.sourceProgramSha256 == oldProgram.sha256; })) {
      notes_.push_back("delta from " + oldPackage + ": none more, its program has a patch already");
      continue;
    }
    const std::string base = workFolder_ + "/" + std::to_string(i);
    WriteProgramTo(oldPackage, base + ".old");
    RunBsdiff(base + ".old", newProgram, base + ".bsdiff", base + ".log");
    Repack(base + ".bsdiff", base + ".patch");
    std::filesystem::remove(base + ".bsdiff");
    CheckRebuilds(base + ".patch", base + ".old", sources.newProgram, oldPackage);
    std::filesystem::remove(base + ".old");
    const auto made = OpenFileSource(base + ".patch");
    const std::uint64_t size = made->Size();
    if (size > sources.packageSize / 2) {
      notes_.push_back("delta from " + oldPackage + ": not published, its patch (" + std::to_string(size) +
                       " bytes) is larger than half the package (" + std::to_string(sources.packageSize) +
                       " bytes); desktops with that program download the package");
      continue;
    }
    const std::string name = Stem(FileName(sources.newPackage)) + ".from-" + oldProgram.sha256.substr(0, 16) + ".patch";
    deltas_.push_back({oldProgram.sha256, name, size, HexEncode(Sha256Of(*made))});
    made_.push_back(base + ".patch");
    notes_.push_back("delta from " + oldPackage + ": " + name + ", " + std::to_string(size) + " bytes (" +
                     Percent(size, sources.packageSize) + " of the package)");
  }
}

DeltaPatches::~DeltaPatches() {
  std::error_code ignored;
  std::filesystem::remove_all(workFolder_, ignored);
}

void DeltaPatches::Publish() {
  for (std::size_t i = 0; i < made_.size(); ++i) {
    const std::string to = folder_ + "/" + deltas_[i].patch;
    if (std::rename(made_[i].c_str(), to.c_str()) != 0)
      throw PackError("cannot write " + Quoted(to) + ": " + std::strerror(errno));
  }
}

}  // namespace corva::packer

#endif
