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
    "                  [KEY=VALUE ...]\n"
    "  corva_pack show <packed.exe | release>\n"
    "  corva_pack keygen <site.key>\n"
    "  corva_pack release --key <site.key> [--serial N] [--rollout P] [--retire KEY ...]\n"
    "                     [--delta-from <old.zip> ...] <package.zip> <release>\n"
    "  corva_pack --help | --version\n"
    "\n"
    "pack   copies the launcher with the settings as its configuration block (replacing any\n"
    "       block it already has, and removing its signature: sign the packed launcher).\n"
    "       Settings come from a JSON object of strings (UTF-8 or GBK), then from KEY=VALUE\n"
    "       arguments, which override it; the settings are listed below.\n"
    "       --package checks that the launcher can install that ZIP and stores its SHA-256\n"
    "       as \"PackageSha256\" and its program's as \"ProgramSha256\". An \"UpdateUrl\" needs\n"
    "       a digest (--package, PackageSha256=... or PackagePublicKey=...) unless --no-digest says the\n"
    "       package may run unchecked. Options take their value as --opt value or --opt=value.\n"
    "       Texts are written in code page 936.\n"
    "show   prints the configuration block of a packed launcher, signed or not, as UTF-8, or\n"
    "       the fields of a release file (its signature is not checked here).\n"
    "keygen makes a site's key pair: the private key goes to <site.key> (never overwritten,\n"
    "       readable by its owner only); the public key is printed, for PackagePublicKey=.\n"
    "release writes the release file that names <package.zip> (beside the release file on\n"
    "       the server), its size and SHA-256 and its program's, signed with <site.key>. A\n"
    "       launcher packed with UpdateUrl=<the release file's URL> PackagePublicKey=<key>\n"
    "       installs the package a release names, and only when its program is not current.\n"
    "       --serial orders releases (default: the current UTC time in seconds); launchers\n"
    "       refuse a serial below one they accepted, and release refuses one not above the\n"
    "       serial of the file it replaces. --rollout is the percentage of desktops that\n"
    "       take the release (default 100). --retire names a key launchers stop accepting\n"
    "       (PackagePublicKey may hold two keys, separated by a comma).\n"
    "       --delta-from writes, beside the release file, a patch that makes the package's\n"
    "       program of <old.zip>'s: desktops that have that program download the patch\n"
    "       instead of the package. A patch larger than half the package is left out.\n"
    "       Linux packer only (Debian's bsdiff).\n";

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
  const corva::packer::PackageProgram program = corva::packer::CheckPackage(*source, path);
  try {
    return {corva::packer::PackageSha256(*source), program.sha256};
  } catch (const corva::ReadError&) {
    throw PackError("cannot read " + Quoted(path));
  }
}

Settings GatherSettings(const PackRequest& request) {
  Settings settings = Settings::object();
  for (const std::string& file : request.settingsFiles) settings.update(ReadSettingsFile(file));
  settings.update(request.arguments);
  corva::packer::CheckSettings(settings);
  const bool signedReleases =
      settings.contains(corva::setting::kPackagePublicKey) && !settings[corva::setting::kPackagePublicKey].empty();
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
  if (settings.contains(corva::setting::kUpdateUrl) && !settings.contains(corva::setting::kPackageSha256) &&
      !signedReleases && !request.noDigest)
    throw PackError(
        "refusing to pack an UpdateUrl without PackageSha256: the launcher runs what it downloads, so pin the package "
        "with --package <file.zip> (or PackageSha256=...), name a signed release file with PackagePublicKey=..., or "
        "pass --no-digest to accept any package");
  return settings;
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
  const std::string block = corva::packer::Utf8ToCp936(GatherSettings(request).dump());
  const Bytes launcher = corva::packer::ReadFile(input);
  const Bytes packed = corva::packer::Pack(launcher, block);
  corva::packer::WriteFileAtomically(output, packed);
  if (corva::packer::FindCertificateTable(launcher))
    Print(stderr, "corva_pack: removed the signature of " + Quoted(input) + ", which packing breaks: sign " +
                      Quoted(output) + " now\n");
  Print(stdout, "packed " + input + " -> " + output + " (" + std::to_string(block.size()) + " bytes of settings)\n");
  return 0;
}

int Show(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    Print(stdout, UsageText());
    return 0;
  }
  if (args.size() != 1) throw UsageError("show needs one file: corva_pack show <packed.exe or release>");
  const Bytes bytes = corva::packer::ReadFile(args[0]);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.starts_with("CorvaRelease ")) {
    const auto release = corva::ReadReleaseFieldsUnchecked(text);
    if (!release) throw PackError(Quoted(args[0]) + " is a release file a launcher finds malformed");
    Print(stdout, corva::packer::ReleaseFieldsText(*release));
    return 0;
  }
  const auto block = corva::packer::ReadBlock(bytes);
  if (!block) throw PackError(Quoted(args[0]) + " has no configuration block: it is not packed");
  std::string blockText;
  try {
    blockText = corva::packer::Cp936ToUtf8(*block);
  } catch (const PackError&) {
    throw PackError("the configuration block of " + Quoted(args[0]) + " is not code page 936 text");
  }
  Print(stdout, blockText + "\n");
  return 0;
}

int KeyGen(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].starts_with("-"))
    throw UsageError("keygen needs the file to write the private key to: corva_pack keygen <site.key>");
  Print(stdout, corva::packer::GenerateKey(args[0]) + "\n");
  return 0;
}

int Release(const std::vector<std::string>& args) {
  std::optional<std::string> key;
  std::optional<std::uint64_t> serial;
  corva::TRelease release;
  std::vector<std::string> files;
  std::vector<std::string> deltaFrom;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (IsOption(args[i], "--delta-from")) {
      deltaFrom.push_back(OptionValue(args, i, "--delta-from", "<old.zip>"));
    } else if (IsOption(args[i], "--key")) {
      key = OptionValue(args, i, "--key", "<site.key>");
    } else if (IsOption(args[i], "--serial")) {
      serial = corva::packer::ParseSerial(OptionValue(args, i, "--serial", "N"));
    } else if (IsOption(args[i], "--rollout")) {
      release.rollout = corva::packer::ParseRollout(OptionValue(args, i, "--rollout", "P"));
    } else if (IsOption(args[i], "--retire")) {
      const std::string retired = corva::packer::ParseRetiredKey(OptionValue(args, i, "--retire", "KEY"));
      if (std::find(release.retired.begin(), release.retired.end(), retired) == release.retired.end())
        release.retired.push_back(retired);
    } else if (args[i].starts_with("-")) {
      throw UsageError("unknown option " + Quoted(args[i]) + " (see corva_pack --help)");
    } else {
      files.push_back(args[i]);
    }
  }
  if (!key || files.size() != 2)
    throw UsageError(
        "release needs a key, the package and the file to write: corva_pack release --key <site.key> "
        "<package.zip> <release>");
  const std::string publicKey = corva::packer::PublicKeyOf(*key);
  corva::packer::CheckNotRetiringSigner(release, publicKey);
  release.serial = serial ? *serial : static_cast<std::uint64_t>(std::time(nullptr));
  if (const auto existing = corva::packer::ReadFileIfExists(files[1]))
    corva::packer::CheckSerialAbove(*existing, files[1], release.serial);
  release.package = corva::packer::FileName(files[0]);
  corva::packer::CheckPackageFileName(release.package);
  const auto source = corva::packer::OpenFileSource(files[0]);
  const corva::packer::PackageProgram program = corva::packer::CheckPackage(*source, files[0]);
  try {
    release.size = source->Size();
    release.sha256 = corva::packer::PackageSha256(*source);
  } catch (const corva::ReadError&) {
    throw PackError("cannot read " + Quoted(files[0]));
  }
  release.programSha256 = program.sha256;
  std::optional<corva::packer::DeltaPatches> patches;
  if (!deltaFrom.empty()) {
    patches.emplace(corva::packer::DeltaSources{deltaFrom, files[0], program, release.size, files[1]});
    release.deltas = patches->Deltas();
  }
  const std::string text = corva::packer::SignedRelease(*key, release);
  corva::packer::CheckReadBack(text, publicKey, release, program.size);
  if (patches) patches->Publish();
  corva::packer::WriteFileAtomically(files[1], Bytes(text.begin(), text.end()));
  Print(stdout, "release " + files[1] + ": " + release.package + ", " + std::to_string(release.size) +
                    " bytes, program " + program.name + ", serial " + std::to_string(release.serial) + ", rollout " +
                    std::to_string(release.rollout) + "%\n");
  if (patches) {
    for (const std::string& note : patches->Notes()) Print(stdout, note + "\n");
  }
  return 0;
}

int Run(const std::vector<std::string>& args) {
  try {
    const std::string command = args.empty() ? "" : args[0];
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (command == "pack") return Pack(rest);
    if (command == "show") return Show(rest);
    if (command == "keygen") return KeyGen(rest);
    if (command == "release") return Release(rest);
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
                     ": the commands are pack, show, keygen and release (see corva_pack --help)");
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
