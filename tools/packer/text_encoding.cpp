#include "text_encoding.h"

#include "packer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

namespace corva::packer {
namespace {

constexpr unsigned kCodePage936 = 936;

#ifdef _WIN32
std::wstring ToWide(unsigned codePage, std::string_view text) {
  if (text.empty()) return {};
  const int count =
      ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (count == 0) throw PackError("text is not valid in the expected encoding");
  std::wstring wide(static_cast<size_t>(count), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
  return wide;
}

std::string FromWide(unsigned codePage, std::wstring_view wide) {
  if (wide.empty()) return {};
  BOOL lossy = FALSE;
  BOOL* lossyFlag = codePage == CP_UTF8 ? nullptr : &lossy;
  const int count =
      ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, lossyFlag);
  if (lossy) throw PackError("a setting holds a character that code page 936 cannot represent");
  std::string text(static_cast<size_t>(count), '\0');
  ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), count, nullptr, nullptr);
  return text;
}

std::string Convert(unsigned from, unsigned to, std::string_view text) { return FromWide(to, ToWide(from, text)); }
#else
class Iconv {
 public:
  Iconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) throw PackError("iconv lacks the GBK conversion");
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  ~Iconv() { iconv_close(handle_); }

  std::string operator()(std::string_view text) {
    std::string input(text);
    std::string output(text.size() * 4 + 4, '\0');
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    if (iconv(handle_, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
      throw PackError(errno == EILSEQ ? "a setting holds a character that code page 936 cannot represent"
                                      : "text is not valid in the expected encoding");
    }
    output.resize(output.size() - outLeft);
    return output;
  }

 private:
  iconv_t handle_;
};

std::string Convert(unsigned from, unsigned to, std::string_view text) {
  const char* fromName = from == kCodePage936 ? "GBK" : "UTF-8";
  const char* toName = to == kCodePage936 ? "GBK" : "UTF-8";
  return Iconv(toName, fromName)(text);
}
#endif

constexpr unsigned kUtf8 = 65001;

}  // namespace

std::string Utf8ToCp936(std::string_view utf8) { return Convert(kUtf8, kCodePage936, utf8); }
std::string Cp936ToUtf8(std::string_view cp936) { return Convert(kCodePage936, kUtf8, cp936); }

}  // namespace corva::packer
