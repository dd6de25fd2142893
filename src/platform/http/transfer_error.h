#pragma once

// What a failed GET ran into, in one list for every layer under it (sockets, TLS, the
// proxy, HTTP): the layer that decides (the worker, a test) tells failures apart by the
// kind; the text only adds details for a person reading it.

#include <stdexcept>
#include <string>

namespace corva::net {

enum class TErrorKind : unsigned char {
  kUrl,              // not a URL the client fetches
  kNameLookup,       // the host name cannot be resolved
  kConnect,          // none of the host's addresses could be connected to
  kSocket,           // a socket call failed: the connection was reset or broke
  kStall,            // nothing arrived, or nothing was taken, within the stall limit
  kTlsHandshake,     // a TLS handshake failed (ours, or one the server started later)
  kCertificate,      // the server's certificate is not trusted for the host
  kTls,              // a TLS record failed, or the server's handshake did not end in time
  kTlsCut,           // the TLS stream ended without the server's close_notify
  kProxy,            // proxy settings that cannot be read, a tunnel the proxy refused
  kHeadTimeout,      // the response head did not arrive within the head time limit
  kHeadMalformed,    // not an HTTP response head
  kHeadTooLarge,     // a head line or a whole head beyond the limits
  kInterimLimit,     // more interim responses than are skipped
  kRedirectLimit,    // more redirects than are followed
  kRedirectRefused,  // a redirect without a usable Location, or from https to http
  kStatus,           // a status other than success or redirect
  kFraming,          // a body whose end cannot be trusted: conflicting lengths, bad chunks
  kClosed,           // the connection closed before the response was complete
};

class TTransferError : public std::runtime_error {
 public:
  TTransferError(TErrorKind kind, const char* what) : std::runtime_error(what), FKind(kind) {}
  TTransferError(TErrorKind kind, const std::string& what) : std::runtime_error(what), FKind(kind) {}
  TErrorKind Kind() const { return FKind; }

 private:
  TErrorKind FKind;
};

}  // namespace corva::net
