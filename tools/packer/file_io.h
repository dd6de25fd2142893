#pragma once

// Files and console text for the packer. Paths and texts are UTF-8 on every platform; on
// Windows files are opened by their UTF-16 names, so any name works whatever the
// machine's ANSI code page. Failures throw PackError naming the path as the admin gave it.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "packer.h"
#include "platform/byte_source.h"

namespace corva::packer {

Bytes ReadFile(const std::string& path);

// The file's bytes, or nullopt when there is no file at `path`.
std::optional<Bytes> ReadFileIfExists(const std::string& path);

// Writes a file beside the target and renames it, so a failure leaves no half-written
// file and the input, when it is the target too, stays whole until the end. The file
// beside it is created anew under a name nothing holds (never through a link planted
// under that name).
void WriteFileAtomically(const std::string& path, const Bytes& bytes);

// Refuses a path to write that is a plain mistake: on Linux one with a backslash, which
// would become part of a file's name instead of separating folders.
void CheckOutputPath(const std::string& path);

// Whether both paths name one existing file (through links or other spellings too).
bool IsSameFile(const std::string& a, const std::string& b);

// A file read at offsets, without holding it in memory (a package may be large). Its
// reads throw ReadError.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path);

// Writes UTF-8 text to stdout or stderr: as UTF-16 to a Windows console, which shows any
// character that way, and as the bytes themselves to a file or pipe.
void Print(std::FILE* stream, std::string_view utf8);

}  // namespace corva::packer
