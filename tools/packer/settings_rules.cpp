#include "settings_rules.h"

#include <algorithm>
#include <string>
#include <vector>

#include "download/release.h"
#include "platform/ascii.h"
#include "platform/config/setting_checks.h"
#include "platform/hex.h"
#include "platform/install_scope.h"
#include "platform/server_url.h"
#include "platform/sha256.h"
#include "platform/signature.h"
#include "platform/utf8.h"
#include "text_encoding.h"

namespace corva::packer {
namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Levenshtein distance: the fewest single-byte edits that turn one text into the other.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool IsKnown(std::string_view name) {
  return std::any_of(setting::kAll.begin(), setting::kAll.end(),
                     [&](const TSettingInfo& each) { return each.name == name; });
}

void CheckName(const std::string& name) {
  if (IsKnown(name)) return;
  const auto nearest = NearestKnownSetting(name);
  if (nearest && EqualsIgnoringAsciiCase(*nearest, name))
    throw PackError("unknown setting " + Quoted(name) + ": did you mean " + Quoted(*nearest) +
                    "? (setting names are case-sensitive)");
  if (nearest) throw PackError("unknown setting " + Quoted(name) + ": did you mean " + Quoted(*nearest) + "?");
  std::string known;
  for (const TSettingInfo& each : setting::kAll) known += (known.empty() ? "" : ", ") + std::string(each.name);
  throw PackError("unknown setting " + Quoted(name) + ": the settings are " + known);
}

// The 1-based character position of byte `at`, for messages.
std::size_t CharacterPosition(std::string_view utf8, std::size_t at) { return Utf8Length(utf8.substr(0, at)) + 1; }

// A URL travels on a command line or in a request line: no spaces, no control characters.
void RefuseUrlText(const std::string& name, std::string_view url, const TValueCheck& check) {
  const std::string where = " (character " + std::to_string(CharacterPosition(url, check.at)) + ")";
  switch (check.fault) {
    case TValueFault::kTooLong:
      throw PackError(name + " is " + std::to_string(Utf8Length(url)) +
                      " characters long; the launcher takes URLs of at most " + std::to_string(kMaxUrlLength));
    case TValueFault::kSpace:
      throw PackError(name + " holds a space" + where + ": a URL cannot; write a space in a path or query as %20");
    case TValueFault::kControlCharacter:
      throw PackError(name + " holds a control character" + where + ": a URL cannot; remove it");
    default:
      return;
  }
}

void CheckUpdateUrl(const std::string& url) {
  const TValueCheck check = corva::CheckUpdateUrl(url);
  RefuseUrlText(setting::kUpdateUrl, url, check);
  // The launcher downloads over http and https only.
  if (check.fault == TValueFault::kNotHttpUrl) throw PackError("UpdateUrl must be an http:// or https:// URL");
}

// The launcher hands the client "http://" and the rest of the value; a scheme of https
// would reach the client as "http://https://...".
void CheckServerUrl(const std::string& url) {
  const TValueCheck check = corva::CheckServerUrl(url);
  RefuseUrlText(setting::kServerUrl, url, check);
  if (check.fault == TValueFault::kHttpsServer)
    throw PackError("ServerUrl cannot use https: the launcher hands the client \"http://\" and the host, so " +
                    Quoted(url) + " would reach it as " + Quoted(NormalizeServerUrl(url)) +
                    "; give the server's http:// address");
}

void CheckShortcutName(const std::string& name) {
  const TValueCheck check = corva::CheckShortcutName(name);
  switch (check.fault) {
    case TValueFault::kTooLong:
      throw PackError("shortcutsName is " + std::to_string(Utf8Length(name)) +
                      " characters long; a shortcut name may have at most " + std::to_string(kMaxShortcutNameLength));
    case TValueFault::kControlCharacter:
      throw PackError("shortcutsName holds a control character, which Windows does not allow in a file name");
    case TValueFault::kForbiddenCharacter:
      throw PackError("shortcutsName holds " + Quoted(std::string(1, name[check.at])) +
                      ", which Windows does not allow in a file name (nor any of \\ / : * ? \" < > |)");
    default:
      return;
  }
}

void CheckPackageDigest(const std::string& digest) {
  if (!IsSha256HexDigest(digest))
    throw PackError(
        "PackageSha256 must be 64 hex digits, the package's SHA-256 (--package <file.zip> computes it), not " +
        Quoted(digest.substr(0, 80)));
}

void CheckProgramDigest(const std::string& digest) {
  if (!IsSha256HexDigest(digest))
    throw PackError(
        "ProgramSha256 must be 64 hex digits, the SHA-256 of the package's program (--package <file.zip> "
        "computes it), not " +
        Quoted(digest.substr(0, 80)));
}

// One key, or two separated by a comma (the second kept offline for a rotation), each a
// point of the curve: a key that is none fails every signature on every desktop.
void CheckPublicKey(const std::string& setting) {
  const auto keys = ParsePublicKeys(setting);
  if (!keys)
    throw PackError(
        "PackagePublicKey must be the 128 hex digits corva_pack keygen prints, or two such keys separated by a "
        "comma, not " +
        Quoted(setting.substr(0, 80)));
  for (const std::string& key : *keys) {
    if (!IsP256PublicKey(*HexDecode(key)))
      throw PackError("PackagePublicKey " + Quoted(key.substr(0, 16) + "...") +
                      " is no point of the P-256 curve: give the key corva_pack keygen printed");
  }
}

void CheckInstallScope(const std::string& scope) {
  if (!ParseInstallScope(scope))
    throw PackError(
        "InstallScope must be \"drive\" (the client on a drive, for every user) or \"user\" (in each "
        "user's profile), not " +
        Quoted(scope.substr(0, 80)));
}

// Launchers read their settings in code page 936.
void CheckCodePage(const std::string& name, const std::string& value) {
  try {
    Utf8ToCp936(value);
  } catch (const PackError& error) {
    throw PackError("setting " + Quoted(name) + " holds " + error.what() +
                    ": launchers read their settings in code page 936 (GBK)");
  }
}

void CheckValue(const std::string& name, const std::string& value) {
  CheckCodePage(name, value);
  if (name == setting::kPackageSha256) return CheckPackageDigest(value);
  if (name == setting::kProgramSha256) return CheckProgramDigest(value);
  if (name == setting::kPackagePublicKey) return CheckPublicKey(value);
  if (value.empty()) return;
  if (name == setting::kUpdateUrl) return CheckUpdateUrl(value);
  if (name == setting::kServerUrl) return CheckServerUrl(value);
  if (name == setting::kErrorUrl) return RefuseUrlText(name, value, corva::CheckUrlText(value));
  if (name == setting::kShortcutsName) return CheckShortcutName(value);
  if (name == setting::kInstallScope) return CheckInstallScope(value);
}

}  // namespace

std::optional<std::string_view> NearestKnownSetting(std::string_view name) {
  const std::string lower = LowerAscii(name);
  std::optional<std::string_view> nearest;
  std::size_t best = 0;
  for (const TSettingInfo& known : setting::kAll) {
    const std::size_t distance = EditDistance(lower, LowerAscii(known.name));
    if (!nearest || distance < best) {
      nearest = known.name;
      best = distance;
    }
  }
  // A slip: a few letters, and never most of the name.
  if (best > 3 || best * 3 > nearest->size()) return std::nullopt;
  return nearest;
}

void CheckSettings(const Settings& settings) {
  if (!settings.is_object()) throw PackError("settings must be a JSON object");
  for (const auto& [name, value] : settings.items()) {
    CheckName(name);
    if (!value.is_string()) throw PackError("setting " + Quoted(name) + " must be a string");
  }
  for (const auto& [name, value] : settings.items()) CheckValue(name, value.get<std::string>());
}

}  // namespace corva::packer
