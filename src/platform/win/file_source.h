#pragma once

// The Windows file behind a ByteSource.

#include <string>

#include "platform/byte_source.h"
#include "platform/win/handles.h"

namespace corva::win {

class FileSource : public ByteSource {
 public:
  // Owns `file`, opened for reading; `name` says in errors which file it is.
  FileSource(UniqueHandle file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}

  std::uint64_t Size() override;
  void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;

 private:
  [[noreturn]] void Fail(DWORD code) const;

  UniqueHandle file_;
  std::string name_;
};

}  // namespace corva::win
