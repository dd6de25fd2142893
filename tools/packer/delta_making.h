#pragma once

// --delta-from: patches (platform/patch) that make a release's program of the program of
// an older package, for desktops that still have that one. Debian's bsdiff makes each
// diff; its bzip2 streams are re-packed with zlib, the form the launcher reads, and the
// launcher's own decoder must rebuild the new program from the patch before it is
// published. A patch larger than half the package is not published. Linux packer only:
// the Windows packer refuses in one line.

#include <cstdint>
#include <string>
#include <vector>

#include "download/release.h"
#include "package.h"

namespace corva::packer {

struct DeltaSources {
  std::vector<std::string> oldPackages;  // as the admin named them
  std::string newPackage;                // the release's package, as the admin named it
  PackageProgram newProgram;
  std::uint64_t packageSize = 0;
  std::string releasePath;  // the patches go beside it
};

// The patches, made in a folder of their own beside the release file, which goes with this
// object; the patches Publish moved out of it stay.
class DeltaPatches {
 public:
  // Makes one patch for each old package (one per distinct old program). Throws PackError
  // for an old package the launcher could not install, a missing bsdiff, a diff that fails,
  // or a patch the launcher's decoder does not turn into the new program.
  explicit DeltaPatches(const DeltaSources& sources);
  DeltaPatches(const DeltaPatches&) = delete;
  DeltaPatches& operator=(const DeltaPatches&) = delete;
  ~DeltaPatches();

  // The release's delta lines, one per published patch.
  const std::vector<TReleaseDelta>& Deltas() const { return deltas_; }
  // One line per old package: the patch made, or why none is published.
  const std::vector<std::string>& Notes() const { return notes_; }
  // Moves each patch beside the release file, replacing a file of its name: before the
  // release file that names it is written.
  void Publish();

 private:
  void Make(const DeltaSources& sources);

  std::string folder_;      // beside the release file
  std::string workFolder_;  // inside it, made for this run
  std::vector<TReleaseDelta> deltas_;
  std::vector<std::string> made_;  // the patches' paths in the work folder, in deltas_'s order
  std::vector<std::string> notes_;
};

}  // namespace corva::packer
