#pragma once

// The rebuild of a delta update: the installed program and a downloaded patch
// (platform/patch) make the release's program under a temporary name in the install
// folder, which the installation then puts in place as it does an extracted program.
// Portable: every file operation goes through the file system it is given.

#include <string>
#include <string_view>

#include "install/install_files.h"
#include "platform/file_system.h"
#include "platform/patch/patch_decoder.h"

namespace corva {

// Writes the program that `patchFile` makes of the installed program (files.FTargetExe)
// to a new temporary file in the install folder (named like an extracted entry, crv*.tmp,
// so that the next start's recovery removes it after a killed run), checks its SHA-256
// against `programSha256` (hex digits), flushes it to the disk and answers its path.
// `progress` hears the bytes written so far; answering false stops the rebuild.
//
// Throws TFailure: the patch's own kinds (kPatchHeader ... kPatchTrailing; kPatchSeek for
// a patch made for another program), kRebuiltDigest, kDiskFull or kFile with the system's
// code (the folder, the patch or the program cannot be opened, read or written),
// kCancelled. Nothing of the new program is left on any failure; the installed program and
// the patch are never changed.
std::string RebuildProgram(fs::FileSystem& fileSystem, const TInstallFiles& files, const std::string& patchFile,
                           std::string_view programSha256, const patch::PatchProgress& progress = {});

}  // namespace corva
