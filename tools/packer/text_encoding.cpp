/*
 * Converts text between UTF-8 and code page 936 and turns a settings file's bytes into UTF-8. On
 * Windows both directions pass through UTF-16, ToWide and then FromWide; elsewhere a single iconv
 * call does the work. Either way a failure surfaces as PackError, which SettingsFileText alone
 * catches, using it to learn that the bytes fit neither encoding.
 */
#include "text_encoding.h"

#include "packer.h"
#include "platform/utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

namespace corva::packer {
namespace {

constexpr char kCannotHold[] = "a character that code page 936 cannot represent";
constexpr char kNotValid[] = "text that is not valid in its encoding";

#ifdef _WIN32
constexpr unsigned kCodePage936 = 936;

std::wstring ToWide(unsigned codePage, std::string_view text) {
  // The API returns 0 for zero-length input, which the check below would take for invalid text.
  if (text.empty()) return {};
  const int count =
      ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (count == 0) throw PackError(kNotValid);
  std::wstring wide(static_cast<size_t>(count), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
  return wide;
}

// WC_NO_BEST_FIT_CHARS: without it Windows writes a look-alike ("a" for "ä") and reports
// nothing; the host's iconv refuses such characters, and so does the packer.
std::string FromWide(unsigned codePage, std::wstring_view wide) {
  if (wide.empty()) return {};
  const bool toUtf8 = codePage == CP_UTF8;
  BOOL lossy = FALSE;
  const DWORD flags = toUtf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const int size = static_cast<int>(wide.size());
  // For CP_UTF8 the API demands a null used-default pointer and fails otherwise, so only code page
  // 936 reports through `lossy`.
  const int count =
      ::WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, toUtf8 ? nullptr : &lossy);
  // A substituted character still yields a nonzero count, so `lossy` has to be tested by itself.
  if (lossy) throw PackError(kCannotHold);
  if (count == 0) throw PackError(kNotValid);
  std::string text(static_cast<size_t>(count), '\0');
  ::WideCharToMultiByte(codePage, flags, wide.data(), size, text.data(), count, nullptr, nullptr);
  return text;
}

std::string ToCp936(std::string_view utf8) { return FromWide(kCodePage936, ToWide(CP_UTF8, utf8)); }
std::string FromCp936(std::string_view cp936) { return FromWide(CP_UTF8, ToWide(kCodePage936, cp936)); }
#else
class Iconv {
 public:
  Iconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    // A throw here skips the destructor, so iconv_close never gets the invalid handle.
    if (handle_ == reinterpret_cast<iconv_t>(-1)) throw PackError("iconv lacks the GBK conversion");
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  ~Iconv() { iconv_close(handle_); }

  // `lossMessage` is what a character the target lacks is reported as.
  std::string operator()(std::string_view text, const char* lossMessage) {
    std::string input(text);
    // Room for the worst growth: a two-byte GBK character takes three UTF-8 bytes and has eight
    // here, so output space cannot run out.
    std::string output(text.size() * 4 + 4, '\0');
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    if (iconv(handle_, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
      // Input that ends inside a character gives EINVAL, hence kNotValid.
      throw PackError(errno == EILSEQ ? lossMessage : kNotValid);
    }
    output.resize(output.size() - outLeft);
    return output;
  }

 private:
  iconv_t handle_;
};

// iconv says EILSEQ both for input it cannot read and for a character the target lacks;
// UTF-8 input is checked first, so for it EILSEQ means the latter.
std::string ToCp936(std::string_view utf8) {
  if (!IsValidUtf8(utf8)) throw PackError(kNotValid);
  return Iconv("GBK", "UTF-8")(utf8, kCannotHold);
}
// UTF-8 can hold whatever GBK decodes to, so EILSEQ here means unreadable input.
std::string FromCp936(std::string_view cp936) { return Iconv("UTF-8", "GBK")(cp936, kNotValid); }
#endif

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string Utf8ToCp936(std::string_view utf8) { return ToCp936(utf8); }
std::string Cp936ToUtf8(std::string_view cp936) { return FromCp936(cp936); }

bool IsCp936LeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

std::optional<std::string> SettingsFileText(std::string_view bytes) {
  if (bytes.starts_with(kUtf8ByteOrderMark)) bytes.remove_prefix(kUtf8ByteOrderMark.size());
  // UTF-8 has to be tried first, since its bytes often pass as GBK too: C3 A9 is "é" in UTF-8 but
  // also one valid GBK pair.
  if (IsValidUtf8(bytes)) return std::string(bytes);
  try {
    return Cp936ToUtf8(bytes);
  } catch (const PackError&) {
    return std::nullopt;
  }
}

#ifdef _WIN32
std::wstring Utf8ToWide(std::string_view utf8) { return ToWide(CP_UTF8, utf8); }
std::string WideToUtf8(std::wstring_view wide) { return FromWide(CP_UTF8, wide); }
#endif

}  // namespace corva::packer
