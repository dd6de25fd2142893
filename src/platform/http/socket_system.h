#pragma once

// The system calls behind socket.h, one small function each, implemented per platform in
// platform/win/socket_win.cpp and platform/posix/socket_posix.cpp. What is made of them
// (the name lookup, trying each address in turn, the bounded connect) is portable:
// socket.cpp.

#include <cstdint>
#include <string>

#include "platform/http/socket.h"

namespace corva::net::sys {

// One address of a host: what socket() and connect() need.
struct TAddress {
  int family = 0;
  int type = 0;
  int protocol = 0;
  std::string sockaddr;  // the system's socket address, as bytes
};

// Makes the system's sockets usable before the first name lookup (Winsock's start).
void StartSockets();
// A failed getaddrinfo's status in the system's words.
std::string LookUpErrorText(int status);
// A socket for `address` that does not block.
socket_t OpenSocket(const TAddress& address);
// Starts connecting; true when the connect has already completed. Throws its failure.
bool StartConnect(socket_t s, const TAddress& address);
// Waits for a started connect to complete: false when `limit` ran out first. Throws its
// failure.
bool AwaitConnect(socket_t s, Milliseconds limit);
// Small requests go out at once: the client sends one request and then only reads.
void SetNoDelay(socket_t s);

}  // namespace corva::net::sys
