#pragma once

// The failures of opening a package, one type per class so that a caller can handle the
// one it expects (an empty package) and let the others travel on. The classes the
// installation never tells apart stay: they are the design's names for each failure. Failures of a single
// entry never become exceptions: the entry is skipped.

#include <string>

#include "platform/error.h"

namespace corva {

class EAbException : public TError {
 public:
  using TError::TError;
};

// The package file does not exist.
class EAbFileNotFound : public EAbException {
 public:
  using EAbException::EAbException;
};

// The package file is empty (0 bytes). The archive library's name says "bad stream"; the
// only case it stands for is an empty package, which the installation handles itself.
class EAbBadStream : public EAbException {
 public:
  using EAbException::EAbException;
};

// The content is not a ZIP archive: no end-of-central-directory record.
class EAbUnhandledType : public EAbException {
 public:
  using EAbException::EAbException;
};

// The central directory is damaged, cut short or points outside the file.
class EAbZipInvalid : public EAbException {
 public:
  using EAbException::EAbException;
};

// The folder to extract into does not exist.
class EAbNoSuchDirectory : public EAbException {
 public:
  using EAbException::EAbException;
};

// The package file exists but cannot be opened (reads that fail throw ReadError).
class EAbReadError : public EAbException {
 public:
  using EAbException::EAbException;
};

// The package file's SHA-256 digest is not the one expected.
class EAbDigestMismatch : public EAbException {
 public:
  using EAbException::EAbException;
};

// A progress handler asked to stop the whole archive.
class EAbUserAbort : public EAbException {
 public:
  using EAbException::EAbException;
};

}  // namespace corva
