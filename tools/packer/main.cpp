// corva_pack: packs a launcher for a site, or shows the block of a packed one.
//
// Exit codes: 0 done, 1 refused (the reason on one line), 2 a command line it cannot read.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delta_making.h"
#include "file_io.h"
#include "package.h"
#include "packer.h"
#include "release_rules.h"
#include "release_signing.h"
#include "desktop_verdict.h"
#include "download/release.h"
#include "platform/ascii.h"
#include "platform/utf8.h"
#include "settings_rules.h"
#include "text_encoding.h"
#ifdef _WIN32
#include "platform/win/system_dlls.h"
#endif

namespace {

using corva::packer::Bytes;
using corva::packer::PackError;
using corva::packer::Print;
using corva::packer::Settings;

constexpr char kCommandsUsage[] =
    "usage:\n"
    "  corva_pack pack <launcher.exe> <packed.exe> [--settings <file.json>] [--package <file.zip>] [--no-digest]\n"
    "                  [--unusual-error-url] [--unusual-server-url] [KEY=VALUE ...]\n"
    "  corva_pack show <packed.exe | release>\n"
    "  corva_pack keygen <site.key>\n"
    "  corva_pack pubkey <site.key>\n"
    "  corva_pack release --key <site.key> [--serial N [--serial-far-ahead]] [--rollout P] [--expires-in DAYS]\n"
    "                  [--retire KEY ...] [--unretire KEY ...] [--previous-key KEY ...] [--replace-unverified]\n"
    "                  [--delta-from <old.zip> ...] <package.zip> <release>\n"
    "  corva_pack verify <packed.exe> <release> [--after <earlier release> ...]\n"
    "  corva_pack --help | --version\n"
    "\n"
    "pack   copies the launcher with the settings as its configuration block (replacing any\n"
    "       block it already has, and removing its signature: sign the packed launcher).\n"
    "       Settings come from a JSON object of strings (UTF-8 or GBK), then from KEY=VALUE\n"
    "       arguments, which override it; the settings are listed below.\n"
    "       --package checks that the launcher can install that ZIP and stores its SHA-256\n"
    "       as \"PackageSha256\" and its program's as \"ProgramSha256\". An \"UpdateUrl\" needs\n"
    "       a digest (--package, PackageSha256=... or PackagePublicKey=...) unless --no-digest says the\n"
    "       package may run unchecked. ErrorUrl must be a web page's http:// or https:// URL and\n"
    "       ServerUrl an address the client gets as typed; --unusual-error-url (another scheme)\n"
    "       and --unusual-server-url pack such a value as given, and say so. The file to write\n"
    "       is never a setting, nor the launcher as built. Options take their value as\n"
    "       --opt value or --opt=value. Texts are written in code page 936.\n"
    "show   prints the configuration block of a packed launcher, signed or not, as UTF-8, or\n"
    "       the fields of a release file (its signature is not checked here).\n"
    "keygen makes a site's key pair: the private key goes to <site.key> (never overwritten,\n"
    "       readable by its owner only); the public key is printed, for PackagePublicKey=.\n"
    "pubkey prints the public key of <site.key> again.\n"
    "release writes the release file that names <package.zip> (beside the release file on\n"
    "       the server), its size and SHA-256 and its program's, signed with <site.key>. A\n"
    "       launcher packed with UpdateUrl=<the release file's URL> PackagePublicKey=<key>\n"
    "       installs the package a release names, and only when its program is not current.\n"
    "       The file it replaces counts when it verifies with --key, a --retire key or a\n"
    "       --previous-key: its serial orders the new one and its retired keys are carried\n"
    "       over (less --unretire); one that verifies with none stops release, unless\n"
    "       --replace-unverified says to write over it, trusting nothing in it.\n"
    "       --serial orders releases (default: the current UTC time in seconds, or the\n"
    "       replaced file's serial plus one when greater); launchers refuse a serial below\n"
    "       one they accepted, and release refuses one not above the replaced file's, or more\n"
    "       than a year ahead of the clock without --serial-far-ahead. --rollout is the\n"
    "       percentage of desktops that take the release (default 100). --retire names a key\n"
    "       launchers stop accepting (PackagePublicKey may hold two keys, separated by a\n"
    "       comma). --expires-in makes launchers refuse the release DAYS days after it is\n"
    "       signed (format 3): sign it again on a schedule shorter than that. --delta-from\n"
    "       writes, beside the release file, a patch that makes the package's program of\n"
    "       <old.zip>'s: desktops that have that program download the patch instead of the\n"
    "       package. A patch larger than half the package is left out. Linux packer only\n"
    "       (Debian's bsdiff).\n"
    "verify says what a desktop with <packed.exe> does with <release>, checked as the\n"
    "       launcher checks it (its keys, retired keys, format, and the package beside the\n"
    "       release file when it is there: size and digests); --after names release files\n"
    "       desktops may have taken before (the one published now). Exit code 0 only where\n"
    "       a desktop takes it.\n";

// The commands, then every setting with what it holds.
std::string UsageText() {
  constexpr std::size_t kNameColumn = 18;
  std::string text = std::string(kCommandsUsage) + "\nsettings (names are case-sensitive):\n";
  for (const corva::TSettingInfo& each : corva::setting::kAll) {
    text += "  " + std::string(each.name);
    text.append(kNameColumn - each.name.size(), ' ');
    text += std::string(each.description) + "\n";
  }
  return text;
}

// A command line the packer cannot read: exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// What `pack` was asked for, as the command line says it.
struct PackRequest {
  std::vector<std::string> files;  // the launcher and the file to write
  std::vector<std::string> settingsFiles;
  std::optional<std::string> package;
  Settings arguments = Settings::object();  // KEY=VALUE, in their order
  corva::packer::UnusualValues unusual;
  bool noDigest = false;
  bool help = false;
};

// An option's value, from "--name=value" or from the argument after "--name".
std::string OptionValue(const std::vector<std::string>& args, std::size_t& i, std::string_view name,
                        std::string_view placeholder) {
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  if (i + 1 >= args.size() || args[i + 1].empty())
    throw UsageError(std::string(name) + " needs a value: " + std::string(name) + " " + std::string(placeholder));
  return args[++i];
}

// Whether `arg` is `name` or "name=...".
bool IsOption(std::string_view arg, std::string_view name) {
  return arg.starts_with(name) && (arg.size() == name.size() || arg[name.size()] == '=');
}

void AddSetting(PackRequest& request, const std::string& arg) {
  const auto equals = arg.find('=');
  if (equals == std::string::npos || equals == 0)
    throw UsageError("unknown argument " + Quoted(arg) +
                     ": settings are given as KEY=VALUE (see corva_pack pack --help)");
  if (!corva::IsValidUtf8(arg))
    throw PackError("argument " + Quoted(arg.substr(0, equals)) +
                    "=... is not UTF-8 text: run corva_pack in a UTF-8 locale");
  request.arguments[arg.substr(0, equals)] = arg.substr(equals + 1);
}

PackRequest ParsePackArguments(const std::vector<std::string>& args) {
  PackRequest request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      request.help = true;
    } else if (arg == "--no-digest") {
      request.noDigest = true;
    } else if (arg == "--unusual-error-url") {
      request.unusual.errorUrl = true;
    } else if (arg == "--unusual-server-url") {
      request.unusual.serverUrl = true;
    } else if (IsOption(arg, "--settings")) {
      request.settingsFiles.push_back(OptionValue(args, i, "--settings", "<file.json>"));
    } else if (IsOption(arg, "--package")) {
      request.package = OptionValue(args, i, "--package", "<file.zip>");
    } else if (arg.starts_with("-")) {
      throw UsageError("unknown option " + Quoted(arg) + " (see corva_pack pack --help)");
    } else if (request.files.size() < 2) {
      request.files.push_back(arg);
    } else {
      AddSetting(request, arg);
    }
  }
  return request;
}

Settings ReadSettingsFile(const std::string& path) {
  const Bytes bytes = corva::packer::ReadFile(path);
  const auto text =
      corva::packer::SettingsFileText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!text) throw PackError(Quoted(path) + " is neither UTF-8 nor GBK text");
  Settings settings = Settings::parse(*text, nullptr, false);
  if (settings.is_discarded()) throw PackError(Quoted(path) + " is not valid JSON");
  if (!settings.is_object()) throw PackError(Quoted(path) + " must hold a JSON object of strings");
  return settings;
}

struct PackageDigests {
  std::string package;
  std::string program;
};

// The package's and its program's digests, once the launcher is known to be able to
// install it.
PackageDigests CheckedPackageDigests(const std::string& path) {
  const auto source = corva::packer::OpenFileSource(path);
  const corva::packer::PackageProgram program = corva::packer::CheckPackage(*source, "--package " + Quoted(path));
  try {
    return {corva::packer::PackageSha256(*source), program.sha256};
  } catch (const corva::ReadError&) {
    throw PackError("cannot read " + Quoted(path));
  }
}

bool HoldsValue(const Settings& settings, const char* name) {
  return settings.contains(name) && !settings[name].get<std::string>().empty();
}

// A launcher without an UpdateUrl opens the error page: it never reads a digest or a key.
void CheckReadByTheLauncher(const Settings& settings, const PackRequest& request) {
  if (HoldsValue(settings, corva::setting::kUpdateUrl)) return;
  if (request.package)
    throw PackError(
        "--package without UpdateUrl: a launcher without UpdateUrl opens the error page and downloads "
        "nothing; give UpdateUrl=... (the package's URL)");
  for (const char* name :
       {corva::setting::kPackagePublicKey, corva::setting::kPackageSha256, corva::setting::kProgramSha256}) {
    if (HoldsValue(settings, name))
      throw PackError(std::string(name) + " without UpdateUrl: a launcher without UpdateUrl opens the error page " +
                      "and never reads it; give UpdateUrl=...");
  }
}

// The settings to pack; `notes` gets a line for each value let through as unusual.
Settings GatherSettings(const PackRequest& request, std::vector<std::string>& notes) {
  Settings settings = Settings::object();
  for (const std::string& file : request.settingsFiles) settings.update(ReadSettingsFile(file));
  settings.update(request.arguments);
  notes = corva::packer::CheckSettings(settings, request.unusual);
  const bool signedReleases = HoldsValue(settings, corva::setting::kPackagePublicKey);
  if (signedReleases && (request.package || settings.contains(corva::setting::kPackageSha256) ||
                         settings.contains(corva::setting::kProgramSha256)))
    throw PackError(
        "PackagePublicKey names signed releases, which name their own package and digests: drop --package, "
        "PackageSha256 and ProgramSha256");
  if (request.package) {
    const PackageDigests digests = CheckedPackageDigests(*request.package);
    const auto given = settings.find(corva::setting::kPackageSha256);
    if (given != settings.end() && !corva::EqualsIgnoringAsciiCase(given->get<std::string>(), digests.package))
      throw PackError("PackageSha256 is not the SHA-256 of --package " + Quoted(*request.package) + " (" +
                      digests.package + "): give one of them");
    settings[corva::setting::kPackageSha256] = digests.package;
    settings[corva::setting::kProgramSha256] = digests.program;
  }
  CheckReadByTheLauncher(settings, request);
  if (settings.contains(corva::setting::kUpdateUrl) && !settings.contains(corva::setting::kPackageSha256) &&
      !signedReleases && !request.noDigest)
    throw PackError(
        "refusing to pack an UpdateUrl without PackageSha256: the launcher runs what it downloads, so pin the package "
        "with --package <file.zip> (or PackageSha256=...), name a signed release file with PackagePublicKey=..., or "
        "pass --no-digest to accept any package");
  return settings;
}

// Refuses the bytes of `path` unless they are the launcher (packed or not).
void CheckIsLauncher(const std::string& path, const Bytes& bytes) {
  bool launcher = false;
  try {
    launcher = corva::packer::IsLauncherImage(bytes);
  } catch (const PackError& error) {
    throw PackError(Quoted(path) + " is " + error.what());
  }
  if (!launcher)
    throw PackError(
        Quoted(path) +
        " is another program, not the launcher (its version resource does not name it "
        "CorvaTrevalionLauncher): give build/win32/src/CorvaTrevalionLauncher.exe or a copy packed from it");
}

Bytes ReadLauncher(const std::string& path) {
  Bytes bytes = corva::packer::ReadFile(path);
  CheckIsLauncher(path, bytes);
  return bytes;
}

// The second file named is the file to write: never a setting the admin meant to give.
void CheckNotASetting(const std::string& output) {
  const auto equals = output.find('=');
  if (equals != std::string::npos && corva::packer::NearestKnownSetting(output.substr(0, equals)))
    throw UsageError(Quoted(output) +
                     " is a setting, not the file to write: corva_pack pack <launcher.exe> <packed.exe> KEY=VALUE ...");
}

// Packing in place replaces a packed launcher's settings; the launcher as built stays.
void CheckNotTheBuild(const std::string& output, const std::string& input, const Bytes& launcher) {
  if (corva::packer::IsSameFile(input, output) && !corva::packer::ExistingBlockOffset(launcher))
    throw PackError("the file to write " + Quoted(output) +
                    " is the launcher as built, which serves every site: write the packed launcher to another file");
}

int Pack(const std::vector<std::string>& args) {
  const PackRequest request = ParsePackArguments(args);
  if (request.help) {
    Print(stdout, UsageText());
    return 0;
  }
  if (request.files.size() < 2)
    throw UsageError("pack needs the launcher and the file to write: corva_pack pack <launcher.exe> <packed.exe> ...");
  const std::string& input = request.files[0];
  const std::string& output = request.files[1];
  CheckNotASetting(output);
  corva::packer::CheckOutputPath(output);
  std::vector<std::string> notes;
  const std::string block = corva::packer::Utf8ToCp936(GatherSettings(request, notes).dump());
  const Bytes launcher = ReadLauncher(input);
  CheckNotTheBuild(output, input, launcher);
  const Bytes packed = corva::packer::Pack(launcher, block);
  corva::packer::WriteFileAtomically(output, packed);
  for (const std::string& note : notes) Print(stderr, "corva_pack: " + note + "\n");
  if (corva::packer::FindCertificateTable(launcher))
    Print(stderr, "corva_pack: removed the signature of " + Quoted(input) + ", which packing breaks: sign " +
                      Quoted(output) + " now\n");
  Print(stdout, "packed " + input + " -> " + output + " (" + std::to_string(block.size()) + " bytes of settings)\n");
  return 0;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool IsReleaseText(std::string_view text) { return text.starts_with("CorvaRelease "); }

// The configuration block of the packed launcher at `path`, as UTF-8 text.
std::string BlockText(const std::string& path, const Bytes& bytes) {
  const auto block = corva::packer::ReadBlock(bytes);
  if (!block) throw PackError(Quoted(path) + " has no configuration block: it is not packed");
  try {
    return corva::packer::Cp936ToUtf8(*block);
  } catch (const PackError&) {
    throw PackError("the configuration block of " + Quoted(path) + " is not code page 936 text");
  }
}

int Show(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    Print(stdout, UsageText());
    return 0;
  }
  if (args.size() != 1) throw UsageError("show needs one file: corva_pack show <packed.exe or release>");
  const Bytes bytes = corva::packer::ReadFile(args[0]);
  const std::string text = AsText(bytes);
  if (IsReleaseText(text)) {
    const auto release = corva::ReadReleaseFieldsUnchecked(text);
    if (!release) throw PackError(Quoted(args[0]) + " is a release file a launcher finds malformed");
    Print(stdout, corva::packer::ReleaseFieldsText(*release));
    return 0;
  }
  CheckIsLauncher(args[0], bytes);
  Print(stdout, BlockText(args[0], bytes) + "\n");
  return 0;
}

int KeyGen(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].starts_with("-"))
    throw UsageError("keygen needs the file to write the private key to: corva_pack keygen <site.key>");
  corva::packer::CheckOutputPath(args[0]);
  Print(stdout, corva::packer::GenerateKey(args[0]) + "\n");
  return 0;
}

int PubKey(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].starts_with("-"))
    throw UsageError("pubkey needs the site's private key: corva_pack pubkey <site.key>");
  Print(stdout, corva::packer::PublicKeyOf(args[0]) + "\n");
  return 0;
}

// What `release` was asked for, as the command line says it.
struct ReleaseRequest {
  std::optional<std::string> key;
  corva::packer::ReleaseOrder order;
  unsigned rollout = 100;
  std::optional<std::uint64_t> expires;   // --expires-in, as UTC seconds
  std::vector<std::string> previousKeys;  // lower-case
  bool replaceUnverified = false;
  std::vector<std::string> deltaFrom;  // older packages, as the admin named them
  std::vector<std::string> files;      // the package and the release file to write
};

void AddOnce(std::vector<std::string>& keys, std::string key) {
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

ReleaseRequest ParseReleaseArguments(const std::vector<std::string>& args) {
  using corva::packer::ParsePublicKeyOption;
  ReleaseRequest request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsOption(arg, "--key")) {
      request.key = OptionValue(args, i, "--key", "<site.key>");
    } else if (IsOption(arg, "--delta-from")) {
      request.deltaFrom.push_back(OptionValue(args, i, "--delta-from", "<old.zip>"));
    } else if (IsOption(arg, "--serial")) {
      request.order.serial = corva::packer::ParseSerial(OptionValue(args, i, "--serial", "N"));
    } else if (IsOption(arg, "--expires-in")) {
      request.expires = corva::packer::ExpiryIn(OptionValue(args, i, "--expires-in", "DAYS"),
                                                static_cast<std::uint64_t>(std::time(nullptr)));
    } else if (arg == "--serial-far-ahead") {
      request.order.serialFarAhead = true;
    } else if (IsOption(arg, "--rollout")) {
      request.rollout = corva::packer::ParseRollout(OptionValue(args, i, "--rollout", "P"));
    } else if (IsOption(arg, "--retire")) {
      AddOnce(request.order.retire, ParsePublicKeyOption("--retire", OptionValue(args, i, "--retire", "KEY")));
    } else if (IsOption(arg, "--unretire")) {
      AddOnce(request.order.unretire, ParsePublicKeyOption("--unretire", OptionValue(args, i, "--unretire", "KEY")));
    } else if (IsOption(arg, "--previous-key")) {
      AddOnce(request.previousKeys,
              ParsePublicKeyOption("--previous-key", OptionValue(args, i, "--previous-key", "KEY")));
    } else if (arg == "--replace-unverified") {
      request.replaceUnverified = true;
    } else if (arg.starts_with("-")) {
      throw UsageError("unknown option " + Quoted(arg) + " (see corva_pack --help)");
    } else {
      request.files.push_back(arg);
    }
  }
  if (!request.key || request.files.size() != 2)
    throw UsageError(
        "release needs a key, the package and the file to write: corva_pack release --key <site.key> "
        "<package.zip> <release>");
  return request;
}

// The release file `path` replaces (`existing`), when it verifies with a key the admin
// named for it.
std::optional<corva::TRelease> ReplacedRelease(const ReleaseRequest& request, const std::string& path,
                                               const Bytes& existing, const std::string& signerKey) {
  std::vector<std::string> keys = {signerKey};
  for (const std::string& key : request.order.retire) AddOnce(keys, key);
  for (const std::string& key : request.previousKeys) AddOnce(keys, key);
  const auto reading = corva::packer::VerifiedReplaced(AsText(existing), path, keys);
  if (reading) return reading->release;
  if (!request.replaceUnverified) throw corva::packer::UnverifiedReplaced(path);
  return std::nullopt;
}

int Release(const std::vector<std::string>& args) {
  const ReleaseRequest request = ParseReleaseArguments(args);
  const std::string& packagePath = request.files[0];
  const std::string& releasePath = request.files[1];
  corva::packer::CheckOutputPath(releasePath);
  const std::string publicKey = corva::packer::PublicKeyOf(*request.key);
  const auto existing = corva::packer::ReadFileIfExists(releasePath);
  const std::optional<corva::TRelease> replaced =
      existing ? ReplacedRelease(request, releasePath, *existing, publicKey) : std::nullopt;
  corva::TRelease release;
  release.rollout = request.rollout;
  release.expires = request.expires;
  release.retired = corva::packer::RetiredKeys(request.order, replaced, publicKey, releasePath);
  release.serial =
      corva::packer::ChooseSerial(request.order, replaced, static_cast<std::uint64_t>(std::time(nullptr)), releasePath);
  release.package = corva::packer::FileName(packagePath);
  corva::packer::CheckPackageFileName(release.package);
  const auto source = corva::packer::OpenFileSource(packagePath);
  const corva::packer::PackageProgram program =
      corva::packer::CheckPackage(*source, "the package " + Quoted(packagePath));
  try {
    release.size = source->Size();
    release.sha256 = corva::packer::PackageSha256(*source);
  } catch (const corva::ReadError&) {
    throw PackError("cannot read " + Quoted(packagePath));
  }
  release.programSha256 = program.sha256;
  std::optional<corva::packer::DeltaPatches> patches;
  if (!request.deltaFrom.empty()) {
    patches.emplace(corva::packer::DeltaSources{request.deltaFrom, packagePath, program, release.size, releasePath});
    release.deltas = patches->Deltas();
  }
  const std::string text = corva::packer::SignedRelease(*request.key, release);
  corva::packer::CheckReadBack(text, publicKey, release);
  if (patches) patches->Publish();
  corva::packer::WriteFileAtomically(releasePath, Bytes(text.begin(), text.end()));
  if (existing && !replaced)
    Print(stderr,
          "corva_pack: wrote over " + Quoted(releasePath) +
              ", which none of the keys named verifies (--replace-unverified): nothing of it was carried over\n");
  const std::string retired =
      release.retired.empty() ? "" : ", " + std::to_string(release.retired.size()) + " keys retired";
  Print(stdout, "release " + releasePath + ": " + release.package + ", " + std::to_string(release.size) +
                    " bytes, program " + program.name + ", serial " + std::to_string(release.serial) + ", rollout " +
                    std::to_string(release.rollout) + "%" + retired + "\n");
  if (patches) {
    for (const std::string& note : patches->Notes()) Print(stdout, note + "\n");
  }
  return 0;
}

std::string StringSetting(const Settings& block, const char* name) {
  const auto found = block.find(name);
  return found != block.end() && found->is_string() ? found->get<std::string>() : "";
}

// The folder part of a path, with its separator ("" for a bare name).
std::string FolderOf(const std::string& path) {
  return path.substr(0, path.size() - corva::packer::FileName(path).size());
}

// Throws PackError unless the package beside the release file, when it is there, is the
// one the release names; returns what was checked.
std::string CheckPackageBeside(const corva::TRelease& release, const std::string& releasePath) {
  const std::string path = FolderOf(releasePath) + release.package;
  if (release.package.find("://") != std::string::npos || !corva::packer::ReadFileIfExists(path))
    return "the package " + release.package + " is not beside " + Quoted(releasePath) +
           ": its size and digests are not checked";
  const auto source = corva::packer::OpenFileSource(path);
  corva::packer::PackageProgram program;
  try {
    program = corva::packer::CheckPackage(*source, "the package " + Quoted(path));
  } catch (const PackError& error) {
    throw PackError("a desktop takes " + Quoted(releasePath) + " and fails to install its package: " + error.what());
  }
  std::uint64_t size = 0;
  std::string sha256;
  try {
    size = source->Size();
    sha256 = corva::packer::PackageSha256(*source);
  } catch (const corva::ReadError&) {
    throw PackError("cannot read " + Quoted(path));
  }
  if (const auto mismatch = corva::packer::PackageMismatch(release, size, sha256, program.sha256))
    throw PackError("a desktop takes " + Quoted(releasePath) + " and refuses its package " + Quoted(path) + ": " +
                    *mismatch);
  return "the package " + path + " is the one it names (size, SHA-256, program " + program.name + ")";
}

int Verify(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  std::vector<corva::packer::EarlierRelease> earlier;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (IsOption(args[i], "--after")) {
      const std::string path = OptionValue(args, i, "--after", "<earlier release>");
      earlier.push_back({path, AsText(corva::packer::ReadFile(path))});
    } else if (args[i].starts_with("-")) {
      throw UsageError("unknown option " + Quoted(args[i]) + " (see corva_pack --help)");
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2)
    throw UsageError("verify needs the packed launcher and the release file: corva_pack verify <packed.exe> <release>");
  const Bytes launcher = ReadLauncher(files[0]);
  const Settings block = Settings::parse(BlockText(files[0], launcher), nullptr, false);
  if (!block.is_object())
    throw PackError("the configuration block of " + Quoted(files[0]) +
                    " is no JSON object: the launcher reads no "
                    "settings from it");
  const corva::packer::LauncherKeys keys{StringSetting(block, corva::setting::kUpdateUrl),
                                         StringSetting(block, corva::setting::kPackagePublicKey)};
  const std::string release = AsText(corva::packer::ReadFile(files[1]));
  const corva::packer::DesktopVerdict verdict = corva::packer::JudgeAsDesktop(keys, release, earlier);
  if (!verdict.taken) throw PackError("a desktop refuses " + Quoted(files[1]) + ": " + verdict.refusal);
  const std::string package = CheckPackageBeside(*verdict.taken, files[1]);
  Print(stdout, "a desktop takes " + files[1] + ": package " + verdict.packageUrl + ", serial " +
                    std::to_string(verdict.taken->serial) + ", rollout " + std::to_string(verdict.taken->rollout) +
                    "%, signed with " + verdict.signer.substr(0, 16) + "...\n" + package + "\n");
  if (earlier.empty())
    Print(stdout,
          "checked as by a desktop that took no release before: give --after <the release published now> "
          "to check the serial and the retired keys against it too\n");
  return 0;
}

int Run(const std::vector<std::string>& args) {
  try {
    const std::string command = args.empty() ? "" : args[0];
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (command == "pack") return Pack(rest);
    if (command == "show") return Show(rest);
    if (command == "keygen") return KeyGen(rest);
    if (command == "pubkey") return PubKey(rest);
    if (command == "release") return Release(rest);
    if (command == "verify") return Verify(rest);
    if (command == "--help" || command == "-h") {
      Print(stdout, UsageText());
      return 0;
    }
    if (command == "--version") {
      Print(stdout, "corva_pack " CORVA_VERSION "\n");
      return 0;
    }
    if (command.empty()) {
      Print(stderr, UsageText());
      return 2;
    }
    throw UsageError("unknown command " + Quoted(command) +
                     ": the commands are pack, show, keygen, pubkey, release and verify (see corva_pack --help)");
  } catch (const UsageError& error) {
    Print(stderr, std::string("corva_pack: ") + error.what() + "\n");
    return 2;
  } catch (const std::exception& error) {
    Print(stderr, std::string("corva_pack: ") + error.what() + "\n");
    return 1;
  }
}

}  // namespace

#ifdef _WIN32
// Windows hands the arguments over as UTF-16 here, whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  corva::win::LoadSystemDllsFromSystem32Only();  // admins run it from where they saved it too
  std::vector<std::string> args;
  try {
    for (int i = 1; i < argc; ++i) args.push_back(corva::packer::WideToUtf8(argv[i]));
  } catch (const PackError&) {
    Print(stderr, "corva_pack: an argument is not valid Unicode text\n");
    return 2;
  }
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run({argv + 1, argv + argc}); }
#endif
