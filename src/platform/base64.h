#pragma once

// Base64 (RFC 4648, the standard alphabet, padded): the form HTTP gives the tokens of
// proxy logon and Basic credentials.

#include <optional>
#include <string>
#include <string_view>

namespace corva {

// Appends the encoding of `bytes` to `out`, which the caller may have reserved (a
// credential's encoding then leaves no copy behind in a grown buffer).
void AppendBase64(std::string_view bytes, std::string& out);
std::string Base64(std::string_view bytes);

// The bytes of padded base64 text; nullopt for any other character, a length that is not
// a multiple of four, or padding anywhere but at the end.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace corva
