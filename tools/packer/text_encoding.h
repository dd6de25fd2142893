#pragma once

#include <string>
#include <string_view>

namespace corva::packer {

// Launchers read their block in the ANSI code page of the user's Windows: 936 on the
// systems they are made for. Throws PackError for text that code page cannot hold.
std::string Utf8ToCp936(std::string_view utf8);
std::string Cp936ToUtf8(std::string_view cp936);

}  // namespace corva::packer
