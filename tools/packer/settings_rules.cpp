/*
 * Checks the settings meant for a launcher's configuration block before they are packed.
 * CheckSettings goes over all names and types first, then hands each value to CheckValue, which
 * picks the check by the setting's name. The first fault ends the run with a PackError that says
 * what to give instead. Only the server and error URLs have a way round: when UnusualValues allows
 * it, certain faults become a note in the returned list. The URL checks share RefuseUrlText for
 * the characters and HttpUrlFault for the structure.
 */
#include "settings_rules.h"

#include <algorithm>
#include <string>
#include <vector>

#include "download/release.h"
#include "platform/ascii.h"
#include "platform/config/setting_checks.h"
#include "platform/hex.h"
#include "platform/http/http_url.h"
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
  // One row is enough: after round i, row[j] is the distance between the first i bytes of `a` and
  // the first j of `b`. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is
  // 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, since the next column needs it as its diagonal. The three
      // candidates are dropping a byte of `a`, adding one of `b`, and replacing or keeping one.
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
  // The nearest name is sought without regard to case, so a name wrong only in its case has
  // distance 0 and gets the message about case. The full list of settings is shown only when
  // nothing is close.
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
  // Other faults, and none at all, pass through here: the callers go on to HttpUrlFault, which
  // words the structural ones. The length is counted in characters, not bytes.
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

// The length of a leading URI scheme with its ":", 0 when the text starts with none. One
// letter is a drive ("C:\\..."), not a scheme.
std::size_t SchemeAndColonLength(std::string_view text) {
  const std::size_t scheme = http::SchemeLength(text);
  return scheme >= 2 ? scheme + 1 : 0;
}

// What keeps `url` from being an absolute http:// or https:// URL with a host, naming the
// part; nothing when it is one.
std::optional<std::string> HttpUrlFault(std::string_view url) {
  // The parser alone decides whether the URL is good. Everything below only looks for the part to
  // name in the message, so a change there cannot let a bad URL through.
  if (http::ParseUrl(url)) return std::nullopt;
  const std::size_t scheme = SchemeAndColonLength(url);
  // A text like "mailto:x" has a scheme but no "//" behind it, and gets the same message as one
  // without a scheme.
  if (scheme == 0 || url.substr(scheme, 2) != "//") return "is no absolute URL (it has no scheme://)";
  const std::string name = LowerAscii(url.substr(0, scheme - 1));
  if (name != "http" && name != "https")
    return "has the scheme " + Quoted(url.substr(0, scheme - 1)) + ", not http or https";
  std::string_view authority = url.substr(scheme + 2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last "@" ends the user part, so an earlier one is not mistaken for the start of the host.
  authority.remove_prefix(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  // An IPv6 address in brackets holds colons itself, so the search for the port's colon starts at
  // the "]": in "[::1]:80" that is index 4, and the colon found is at 5. With no closing bracket,
  // the whole authority counts as the host.
  const std::size_t close = authority.starts_with('[') ? authority.find(']') : 0;
  const std::size_t colon = close == std::string_view::npos ? close : authority.find(':', close);
  const std::string_view host = authority.substr(0, colon);
  if (host.empty() || host == "[]") return std::string("names no host");
  if (colon != std::string_view::npos && !http::ParsePort(authority.substr(colon + 1)))
    return "has the port " + Quoted(authority.substr(colon + 1)) + ", which is none (a port is 1 to 65535)";
  // Reached when scheme, "//", host and port gave no reason, so the blame falls on the host's
  // characters.
  return "has the host " + Quoted(host) + ", which holds a character a host name cannot";
}

void CheckUpdateUrl(const std::string& url) {
  // The qualification is needed: inside this function the plain name means the function itself,
  // not the shared check.
  const TValueCheck check = corva::CheckUpdateUrl(url);
  RefuseUrlText(setting::kUpdateUrl, url, check);
  // The launcher downloads over http and https only.
  if (const auto fault = HttpUrlFault(url))
    throw PackError("UpdateUrl " + Quoted(url) + " " + *fault + ": it must be an http:// or https:// URL");
}

// The launcher hands the error page to the shell as it stands: anything but a web page's
// URL opens some other program, or starts one.
std::optional<std::string> CheckErrorUrl(const std::string& url, bool unusual) {
  // Runs before `unusual` is looked at, so spaces, control characters and excessive length are
  // refused even with --unusual-error-url.
  RefuseUrlText(setting::kErrorUrl, url, corva::CheckUrlText(url));
  const auto fault = HttpUrlFault(url);
  if (!fault) return std::nullopt;
  // Refused whatever `unusual` says. A drive path such as "C:\x" lands here as well, because one
  // letter does not count as a scheme.
  if (SchemeAndColonLength(url) == 0)
    throw PackError("ErrorUrl " + Quoted(url) + " " + *fault +
                    ": the launcher hands it to the shell, which would run it as a program or a file; give the "
                    "http:// or https:// address of a web page");
  if (!unusual)
    throw PackError("ErrorUrl " + Quoted(url) + " " + *fault +
                    ": the launcher hands it to the shell, which opens it with whatever program its scheme names; "
                    "give the http:// or https:// address of a web page (or --unusual-error-url to pack it as given)");
  // Reached only for a value with a scheme that is not a proper web address and that the admin let
  // through. The note keeps that choice visible.
  return "ErrorUrl " + Quoted(url) +
         " is packed as given (--unusual-error-url): the shell opens it with the program "
         "its scheme names";
}

// What makes the command line the client gets plainly not the address the admin typed:
// the launcher hands it "http://" and the host unless the value starts with the client's
// scheme prefix (in lower case only) or holds "http://".
std::optional<std::string> ServerUrlFault(const std::string& url, const std::string& sent) {
  // The client's own prefix is taken off first, so an https address behind it is found too.
  std::string_view rest = url;
  if (rest.starts_with(kClientSchemePrefix)) rest.remove_prefix(kClientSchemePrefix.size());
  if (LowerAscii(rest).starts_with("https://"))
    return std::string("cannot use https: the launcher hands the client \"http://\" and the host");
  // Compares the value in lower case with the value as typed: a prefix found only in the former
  // was written with capitals.
  if (LowerAscii(url).starts_with(kClientSchemePrefix) && !url.starts_with(kClientSchemePrefix))
    return "starts with the client's scheme prefix in other letters: the launcher recognises " +
           Quoted(kClientSchemePrefix) + " in lower case only";
  const std::string_view afterHttp =
      std::string_view(sent).substr(LowerAscii(sent).starts_with(kHttpPrefix) ? kHttpPrefix.size() : 0);
  const std::size_t scheme = SchemeAndColonLength(afterHttp);
  // The "//" is required because "host:8080" also looks like a scheme and a colon, yet is a plain
  // host and port.
  if (scheme != 0 && afterHttp.substr(scheme, 2) == "//")
    return "names the scheme " + Quoted(afterHttp.substr(0, scheme - 1)) + ", which is neither http nor " +
           Quoted(kClientSchemePrefix.substr(0, kClientSchemePrefix.size() - 3)) + " (a slip of the keyboard?)";
  if (!LowerAscii(sent).starts_with(kHttpPrefix))
    return std::string("holds \"http://\" after other text, which the launcher passes on as it stands");
  // Comes last, when the more telling explanations are ruled out, and checks the address as the
  // client gets it, not as typed.
  if (const auto fault = HttpUrlFault(sent)) return "is an address that " + *fault;
  return std::nullopt;
}

std::optional<std::string> CheckServerUrl(const std::string& url, bool unusual) {
  RefuseUrlText(setting::kServerUrl, url, corva::CheckUrlText(url));
  const std::string sent = NormalizeServerUrl(url);
  // The typed value and the normalised one are both needed: some slips show only in what was
  // typed, others only in what the client would receive.
  const auto fault = ServerUrlFault(url, sent);
  if (!fault) return std::nullopt;
  if (!unusual)
    throw PackError("ServerUrl " + *fault + ", so " + Quoted(url) + " would reach it as " + Quoted(sent) +
                    "; give the server's http:// address or host:port/path (or --unusual-server-url to pack it "
                    "as given)");
  return "ServerUrl " + Quoted(url) + " is packed as given (--unusual-server-url): the client gets " + Quoted(sent);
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
      // `at` is a byte index. The characters Windows forbids are ASCII, so one byte is the whole
      // character to show.
      throw PackError("shortcutsName holds " + Quoted(std::string(1, name[check.at])) +
                      ", which Windows does not allow in a file name (nor any of \\ / : * ? \" < > |)");
    default:
      return;
  }
}

void CheckPackageDigest(const std::string& digest) {
  // The 80 characters quoted show a full digest of 64 digits and some of whatever was added to it.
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
  // Two equal keys would leave nothing to rotate to, although each is valid by itself.
  if (keys->size() == 2 && (*keys)[0] == (*keys)[1])
    throw PackError(
        "PackagePublicKey names the same key twice: the second key is the one kept offline for a rotation; give "
        "two keys corva_pack keygen made, or one");
  for (const std::string& key : *keys) {
    // The decoded key is used without a test, which relies on ParsePublicKeys having accepted only
    // hex digits; this loop must stay behind that check. Sixteen digits are enough to tell which
    // of two keys is meant.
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
    // The converted text is dropped: the conversion is run only for the exception it throws on a
    // character the code page lacks.
    Utf8ToCp936(value);
  } catch (const PackError& error) {
    // The inner message becomes the middle of this one, which adds the setting's name.
    throw PackError("setting " + Quoted(name) + " holds " + error.what() +
                    ": launchers read their settings in code page 936 (GBK)");
  }
}

// A line for a value let through as unusual.
std::optional<std::string> CheckValue(const std::string& name, const std::string& value, const UnusualValues& unusual) {
  CheckCodePage(name, value);
  // The digests and the public key are checked before the return for empty values, so an empty one
  // is judged by its own check. The other settings may be empty, and a setting without a branch
  // here gets only the code page check.
  if (name == setting::kPackageSha256) CheckPackageDigest(value);
  if (name == setting::kProgramSha256) CheckProgramDigest(value);
  if (name == setting::kPackagePublicKey) CheckPublicKey(value);
  if (value.empty()) return std::nullopt;
  if (name == setting::kUpdateUrl) CheckUpdateUrl(value);
  if (name == setting::kServerUrl) return CheckServerUrl(value, unusual.serverUrl);
  if (name == setting::kErrorUrl) return CheckErrorUrl(value, unusual.errorUrl);
  if (name == setting::kShortcutsName) CheckShortcutName(value);
  if (name == setting::kInstallScope) CheckInstallScope(value);
  return std::nullopt;
}

}  // namespace

// Both sides are lower-cased, so case costs nothing. At most three edits are allowed, and three
// times their number may not exceed the known name's length: a name of nine letters may be off by
// three, one of eight only by two.
std::optional<std::string_view> NearestKnownSetting(std::string_view name) {
  const std::string lower = LowerAscii(name);
  std::optional<std::string_view> nearest;
  std::size_t best = 0;
  for (const TSettingInfo& known : setting::kAll) {
    const std::size_t distance = EditDistance(lower, LowerAscii(known.name));
    // The strict comparison lets the first of several equally near settings win, in the order of
    // setting::kAll.
    if (!nearest || distance < best) {
      // Points at the table's own name, not at the lower-cased copy, so the suggestion shows the
      // right spelling and outlives this call.
      nearest = known.name;
      best = distance;
    }
  }
  // A slip: a few letters, and never most of the name.
  if (best > 3 || best * 3 > nearest->size()) return std::nullopt;
  return nearest;
}

std::vector<std::string> CheckSettings(const Settings& settings, const UnusualValues& unusual) {
  // Tested first because items() also walks arrays, where the index would be taken for a setting's
  // name.
  if (!settings.is_object()) throw PackError("settings must be a JSON object");
  // A pass of its own, so a misspelt name or a value of the wrong type anywhere is reported before
  // any value is judged, and get<std::string>() below always finds a string.
  for (const auto& [name, value] : settings.items()) {
    CheckName(name);
    if (!value.is_string()) throw PackError("setting " + Quoted(name) + " must be a string");
  }
  std::vector<std::string> notes;
  for (const auto& [name, value] : settings.items()) {
    // Notes come out in the order the settings were given, at most one for each setting.
    if (auto note = CheckValue(name, value.get<std::string>(), unusual)) notes.push_back(std::move(*note));
  }
  return notes;
}

}  // namespace corva::packer
