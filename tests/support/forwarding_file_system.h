#pragma once

// A file system that passes every operation on to another, the system's by default; a
// test derives from it and overrides only the operations it puts faults in.

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace corva::test {

class ForwardingFileSystem : public fs::FileSystem {
 public:
  explicit ForwardingFileSystem(fs::FileSystem& inner = fs::Native()) : inner_(inner) {}

  bool FileExists(const std::string& path) override { return inner_.FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return inner_.DirectoryExists(path); }
  bool IsLink(const std::string& path) override { return inner_.IsLink(path); }
  bool CreateFolder(const std::string& path) override { return inner_.CreateFolder(path); }
  std::vector<std::string> FileNamesIn(const std::string& folder) override { return inner_.FileNamesIn(folder); }
  std::string ChildPath(const std::string& folder, const std::string& name) override {
    return inner_.ChildPath(folder, name);
  }
  bool SameFile(const std::string& first, const std::string& second) override { return inner_.SameFile(first, second); }
  std::unique_ptr<ByteSource> OpenForReading(const std::string& path) override { return inner_.OpenForReading(path); }
  std::unique_ptr<fs::OutputFile> CreateTemporary(const std::string& folder, const std::string& prefix,
                                                  const std::string& suffix, std::string& path) override {
    return inner_.CreateTemporary(folder, prefix, suffix, path);
  }
  std::unique_ptr<fs::OutputFile> OpenToContinue(const std::string& path) override {
    return inner_.OpenToContinue(path);
  }
  std::unique_ptr<fs::OutputFile> CreateForWriting(const std::string& path) override {
    return inner_.CreateForWriting(path);
  }
  std::unique_ptr<fs::AppendFile> OpenForAppending(const std::string& path) override {
    return inner_.OpenForAppending(path);
  }
  std::unique_ptr<fs::HeldFile> HoldExclusively(const std::string& path, bool& busy) override {
    return inner_.HoldExclusively(path, busy);
  }
  bool RemoveFile(const std::string& path) override { return inner_.RemoveFile(path); }
  bool CouldBeDeletedNow(const std::string& path) override { return inner_.CouldBeDeletedNow(path); }
  bool ClearReadOnly(const std::string& path) override { return inner_.ClearReadOnly(path); }
  bool RenameFile(const std::string& from, const std::string& to) override { return inner_.RenameFile(from, to); }
  bool MoveReplacing(const std::string& from, const std::string& to) override { return inner_.MoveReplacing(from, to); }
  bool KeepCopy(const std::string& file, const std::string& copy) override { return inner_.KeepCopy(file, copy); }
  std::string LastErrorText() override { return inner_.LastErrorText(); }
  std::uint32_t LastErrorCode() override { return inner_.LastErrorCode(); }

 private:
  fs::FileSystem& inner_;
};

}  // namespace corva::test
