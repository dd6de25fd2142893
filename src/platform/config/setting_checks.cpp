#include "platform/config/setting_checks.h"

#include "platform/ascii.h"
#include "platform/config/settings.h"
#include "platform/http/http_url.h"
#include "platform/server_url.h"
#include "platform/utf8.h"

namespace corva {
namespace {

bool IsControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

TValueCheck CheckUrlText(std::string_view url) {
  if (Utf8Length(url) > kMaxUrlLength) return {TValueFault::kTooLong};
  for (std::size_t at = 0; at < url.size(); ++at) {
    if (url[at] == ' ') return {TValueFault::kSpace, at};
    if (IsControlCharacter(url[at])) return {TValueFault::kControlCharacter, at};
  }
  return {};
}

TValueCheck CheckUpdateUrl(std::string_view url) {
  if (const TValueCheck text = CheckUrlText(url); text.fault != TValueFault::kNone) return text;
  if (!http::ParseUrl(url)) return {TValueFault::kNotHttpUrl};
  return {};
}

TValueCheck CheckServerUrl(std::string_view url) {
  if (const TValueCheck text = CheckUrlText(url); text.fault != TValueFault::kNone) return text;
  std::string_view rest = url;
  if (rest.starts_with(kClientSchemePrefix)) rest.remove_prefix(kClientSchemePrefix.size());
  if (LowerAscii(rest).starts_with("https://")) return {TValueFault::kHttpsServer};
  return {};
}

TValueCheck CheckShortcutName(std::string_view name) {
  if (Utf8Length(name) > kMaxShortcutNameLength) return {TValueFault::kTooLong};
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (IsControlCharacter(name[at])) return {TValueFault::kControlCharacter, at};
    if (kForbiddenInFileNames.find(name[at]) != std::string_view::npos) return {TValueFault::kForbiddenCharacter, at};
  }
  return {};
}

TValueCheck CheckSettingText(std::string_view name, std::string_view value) {
  if (value.empty()) return {};
  if (name == setting::kUpdateUrl) return CheckUpdateUrl(value);
  if (name == setting::kServerUrl) return CheckServerUrl(value);
  // The error page goes to the shell as it stands: only a web page's address.
  if (name == setting::kErrorUrl) return CheckUpdateUrl(value);
  if (name == setting::kShortcutsName) return CheckShortcutName(value);
  return {};
}

}  // namespace corva
