#pragma once

// Cookies kept in memory for one client: stored from Set-Cookie and Set-Cookie2 values,
// sent back on later requests to URLs they apply to (domain, path; Secure ones over https
// only). The number of cookies is bounded; the oldest give way.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_url.h"

namespace corva::http {

class TCookieJar {
 public:
  static constexpr std::size_t kMaxCookies = 64;

  // Stores the cookie of one Set-Cookie value, received from `origin`.
  void StoreSetCookie(const THttpUrl& origin, std::string_view value);
  // Stores the cookies of one Set-Cookie2 value (a comma-separated list).
  void StoreSetCookie2(const THttpUrl& origin, std::string_view value);
  // "name=value; name2=value2" for a request to `target`, longer paths first; empty when
  // no cookie applies.
  std::string CookieHeaderFor(const THttpUrl& target) const;

 private:
  struct TCookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, no leading dot
    std::string path;
    bool hostOnly = true;
    bool secure = false;
  };

  void Store(const THttpUrl& origin, std::string_view cookie);

  std::vector<TCookie> FCookies;
};

}  // namespace corva::http
