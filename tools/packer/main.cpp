// corva_pack: packs a launcher for a site, or shows the block of a packed one.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "packer.h"
#include "text_encoding.h"

namespace {

using corva::packer::Bytes;
using corva::packer::PackError;
using corva::packer::Settings;

constexpr char kUsage[] =
    "usage:\n"
    "  corva_pack pack <launcher.exe> <packed.exe> [--settings <file.json>] [--package <file.zip>] [--no-digest]\n"
    "                  [KEY=VALUE ...]\n"
    "  corva_pack show <packed.exe>\n"
    "\n"
    "pack   copies the launcher with the settings as its configuration block (replacing any\n"
    "       block it already has). Settings come from a JSON object of strings, then from\n"
    "       KEY=VALUE arguments, which override it. --package stores the SHA-256 of that\n"
    "       package as \"PackageSha256\". An \"UpdateUrl\" needs a digest (--package, or\n"
    "       PackageSha256=...) unless --no-digest says the package may run unchecked.\n"
    "       Texts are read as UTF-8 and written in code page 936.\n"
    "show   prints the configuration block of a packed launcher, as UTF-8.\n";

class File {
 public:
  File(const std::string& path, const char* mode) : file_(std::fopen(path.c_str(), mode)) {
    if (!file_) throw PackError("cannot open \"" + path + "\": " + std::strerror(errno));
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (file_) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  // Closes now so that write errors are seen.
  void Close(const std::string& path) {
    const int result = std::fclose(std::exchange(file_, nullptr));
    if (result != 0) throw PackError("cannot write \"" + path + "\"");
  }

 private:
  std::FILE* file_;
};

Bytes ReadFile(const std::string& path) {
  File file(path, "rb");
  Bytes bytes;
  unsigned char buffer[65536];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
    bytes.insert(bytes.end(), buffer, buffer + read);
  if (std::ferror(file.get())) throw PackError("cannot read \"" + path + "\"");
  return bytes;
}

// Writes next to the target and renames, so a failure never leaves a half-written file
// and never touches the input.
void WriteFileAtomically(const std::string& path, const Bytes& bytes) {
  const std::string temporary = path + ".packing";
  {
    File file(temporary, "wb");
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
      std::remove(temporary.c_str());
      throw PackError("cannot write \"" + temporary + "\"");
    }
    file.Close(temporary);
  }
  std::remove(path.c_str());
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw PackError("cannot create \"" + path + "\"");
  }
}

Settings ParseSettingsFile(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  Settings settings = Settings::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (settings.is_discarded()) throw PackError("\"" + path + "\" is not valid JSON");
  corva::packer::ValidateSettings(settings);
  return settings;
}

int Pack(const std::vector<std::string>& args) {
  if (args.size() < 2) throw PackError(kUsage);
  const std::string& input = args[0];
  const std::string& output = args[1];
  Settings settings = Settings::object();
  bool noDigest = false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--no-digest") {
      noDigest = true;
    } else if (arg == "--settings" && i + 1 < args.size()) {
      settings.update(ParseSettingsFile(args[++i]));
    } else if (arg == "--package" && i + 1 < args.size()) {
      settings["PackageSha256"] = corva::packer::FileSha256Hex(args[++i]);
    } else if (const auto equals = arg.find('='); equals != std::string::npos && equals > 0 && arg[0] != '-') {
      settings[arg.substr(0, equals)] = arg.substr(equals + 1);
    } else {
      throw PackError("unknown argument \"" + arg + "\"\n\n" + kUsage);
    }
  }
  corva::packer::ValidateSettings(settings);
  if (settings.contains("UpdateUrl") && !settings.contains("PackageSha256") && !noDigest)
    throw PackError(
        "refusing to pack an UpdateUrl without PackageSha256: the launcher runs what it downloads, so pin the package "
        "with --package <file.zip> (or PackageSha256=...), or pass --no-digest to accept any package");
  const std::string block = corva::packer::Utf8ToCp936(settings.dump());
  WriteFileAtomically(output, corva::packer::Pack(ReadFile(input), block));
  std::printf("packed %s -> %s (%zu bytes of settings)\n", input.c_str(), output.c_str(), block.size());
  return 0;
}

int Show(const std::vector<std::string>& args) {
  if (args.size() != 1) throw PackError(kUsage);
  const Bytes file = ReadFile(args[0]);
  const auto block = corva::packer::ReadBlock(file);
  if (!block) {
    std::fprintf(stderr, "%s has no configuration block\n", args[0].c_str());
    return 1;
  }
  std::printf("%s\n", corva::packer::Cp936ToUtf8(*block).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() >= 1 && args[0] == "pack") return Pack({args.begin() + 1, args.end()});
    if (args.size() >= 1 && args[0] == "show") return Show({args.begin() + 1, args.end()});
    if (args.size() >= 1 && (args[0] == "--help" || args[0] == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corva_pack: %s\n", error.what());
    return 1;
  }
}
