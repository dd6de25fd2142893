#pragma once

// How a download failed, in one list for every layer that can fail it: the sockets, TLS,
// the proxy and HTTP (platform/http) and the worker's own checks and files
// (download/corva_file_update_thread). Every layer throws TFailure; whoever decides (the
// worker, a test) tells failures apart by the kind, never by the text, which only adds
// details for a person. The worker hands the failure to its error callback; the window
// chooses the words the user reads.
//
// A new kind goes into this list (a comment saying when it is thrown), gets its word in the
// log (FailureWord, failure_log.cpp), is thrown where the failure is seen, and gets a row
// asserting it in that layer's failure table.

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace corva {

enum class TFailureKind : unsigned char {
  // The transfer.
  kUrl,              // not a URL the client fetches
  kNameLookup,       // the host name cannot be resolved
  kConnect,          // none of the host's addresses could be connected to
  kSocket,           // a socket call failed: the connection was reset or broke
  kStall,            // nothing arrived, or nothing was taken, within the stall limit (the
                     // first TLS handshake not finished within it included), or a request
                     // with a time limit did not end within it
  kTlsHandshake,     // a TLS handshake failed (ours, or one the server started later)
  kCertificate,      // the server's certificate is not trusted for the host
  kTls,              // a TLS record failed, or a handshake the server started later did not
                     // end in time
  kTlsCut,           // the TLS stream ended without the server's close_notify
  kProxy,            // proxy settings that cannot be read, a tunnel the proxy refused
  kProxyAuth,        // the proxy asks for credentials (407), which the launcher does not send
  kHeadTimeout,      // the response head did not arrive within the head time limit
  kHeadMalformed,    // not an HTTP response head
  kHeadTooLarge,     // a head line or a whole head beyond the limits
  kInterimLimit,     // more interim responses than are skipped
  kRedirectLimit,    // more redirects than are followed
  kRedirectRefused,  // a redirect without a usable Location, or from https to http
  kStatus,           // a status other than success or redirect (HttpStatus says which)
  kFraming,          // a body whose end cannot be trusted: conflicting lengths, bad chunks
  kClosed,           // the connection closed before the response was complete
  // The worker.
  kSetting,            // a digest or key setting that is not hex: no download can succeed
  kReleaseTooLarge,    // the release file is larger than any release file
  kReleaseMalformed,   // not a release file, or one naming no package URL that is fetched
  kReleaseSignature,   // a release file not signed with the site's key
  kReleaseOlder,       // a release whose serial is below one this user accepted: a replay
  kReleaseKeyRetired,  // a release signed with a key that an accepted release retired
  kReleaseExpired,     // a release whose expiry is before the desktop's clock
  kPackageSize,        // the package's size, or the Content-Length announcing it, is not the
                       // one expected, or its body runs past that size
  kPackageRange,       // a partial answer (206) that does not continue the kept bytes to the
                       // end of the package expected (http_response: Content-Range)
  kPackageDigest,      // the package's SHA-256 is not the one expected
  // A program rebuilt from a patch (platform/patch, install/program_rebuild): each way a
  // patch can be wrong has its own kind, so the log tells a bad patch from a bad source.
  kPatchHeader,    // not a patch of this format and version
  kPatchControl,   // a negative length in the control stream, or a value in no encoder's form
  kPatchOverrun,   // the control stream asks for more than the announced program size
  kPatchSeek,      // the patch reads outside the installed program: made for another one
  kPatchCut,       // the patch, or one of its streams, ends early
  kPatchCorrupt,   // a stream's compressed data or checksum is damaged
  kPatchTrailing,  // bytes left in a stream, or in the file, after the program is complete
  kRebuiltDigest,  // the rebuilt program's SHA-256 is not the release's
  kDiskFull,           // the temporary or package file cannot be written: the disk is full
  kFile,               // the temporary file cannot be created or written, or not moved in place
  kCancelled,          // the user's cancel ended the transfer in a failure
  kUnexpected,         // anything else: a report's handler threw, memory ran out
};

class TFailure : public TError {
 public:
  // `systemCode` is the system's error code (GetLastError, errno, an SSPI status) where the
  // failure has one, else 0; `httpStatus` the response's status for kStatus and a tunnel
  // the proxy refused, else 0.
  TFailure(TFailureKind kind, const char* what, std::uint32_t systemCode = 0, int httpStatus = 0)
      : TError(what), kind_(kind), systemCode_(systemCode), httpStatus_(httpStatus) {}
  TFailure(TFailureKind kind, const std::string& what, std::uint32_t systemCode = 0, int httpStatus = 0)
      : TError(what), kind_(kind), systemCode_(systemCode), httpStatus_(httpStatus) {}

  TFailureKind Kind() const { return kind_; }
  std::uint32_t SystemCode() const { return systemCode_; }
  int HttpStatus() const { return httpStatus_; }

 private:
  TFailureKind kind_;
  std::uint32_t systemCode_;
  int httpStatus_;
};

}  // namespace corva
