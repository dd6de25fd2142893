#pragma once

// A fresh folder of a test's own under the system's temporary folder, named by the test's
// prefix and a random number, and removed with all it holds when it goes: what the test
// made read-only is made writable again first; links are removed, never followed.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace corva::test {

class TTempFolder {
 public:
  explicit TTempFolder(const std::string& prefix) {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  ~TTempFolder() {
    namespace stdfs = std::filesystem;
    std::error_code ignored;
    stdfs::permissions(root_, stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
    for (auto item = stdfs::recursive_directory_iterator(root_, ignored); item != stdfs::recursive_directory_iterator();
         item.increment(ignored)) {
      // A link's permissions are its target's: those are not the test's to change.
      if (!item->is_symlink())
        stdfs::permissions(item->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
    }
    stdfs::remove_all(root_, ignored);
  }

  const std::filesystem::path& Root() const { return root_; }
  // The folder's path ending in a separator, as an install folder is named.
  std::string Dir() const { return root_.string() + static_cast<char>(std::filesystem::path::preferred_separator); }

 private:
  std::filesystem::path root_;
};

}  // namespace corva::test
