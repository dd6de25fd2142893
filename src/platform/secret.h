#pragma once

// TSecret: a password, or a header that carries one, held only in memory and wiped when it
// goes. Its text is built in place (reserve what it will hold before appending), so no
// grown-out buffer keeps a copy.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace corva {

// Overwrites `size` bytes in a way the compiler keeps (as SecureZeroMemory does).
inline void WipeBytes(void* data, std::size_t size) {
  volatile char* bytes = static_cast<volatile char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

class TSecret {
 public:
  TSecret() = default;
  // Takes the text over and wipes the string it came from: a short text is copied out of
  // that string's own buffer rather than moved, and would stay there.
  explicit TSecret(std::string&& text) noexcept : FText(std::move(text)) { WipeString(text); }
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  TSecret(TSecret&& other) noexcept : FText(std::move(other.FText)) { other.Wipe(); }
  TSecret& operator=(TSecret&& other) noexcept {
    if (this != &other) {
      Wipe();
      FText = std::move(other.FText);
      other.Wipe();
    }
    return *this;
  }
  ~TSecret() { Wipe(); }

  const std::string& Text() const { return FText; }
  bool Empty() const { return FText.empty(); }
  // For building the text in place: reserve first.
  std::string& Edit() { return FText; }

 private:
  // A moved-from string keeps its short buffer, so the whole capacity is wiped.
  static void WipeString(std::string& text) noexcept {
    WipeBytes(text.data(), text.capacity());
    text.clear();
  }
  void Wipe() noexcept { WipeString(FText); }

  std::string FText;
};

}  // namespace corva
