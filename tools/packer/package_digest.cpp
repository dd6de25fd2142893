#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "packer.h"
#include "platform/sha256.h"

namespace corva::packer {

std::string FileSha256Hex(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw PackError("cannot open \"" + path + "\": " + std::strerror(errno));
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(file, &std::fclose);
  Sha256 hash;
  unsigned char buffer[65536];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) hash.Update(buffer, read);
  if (std::ferror(file)) throw PackError("cannot read \"" + path + "\"");
  return hash.HexDigest();
}

}  // namespace corva::packer
