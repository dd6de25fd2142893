#pragma once

// A release file: what a site's admin publishes beside the packages, signed with the
// site's key, so that a launcher that carries only the public key learns which package
// and which program are current from one small request. Plain functions over bytes.
//
//   CorvaRelease 3
//   package <the package's file name, or an http:// or https:// URL>
//   size <the package's size in bytes, decimal>
//   sha256 <the package's SHA-256, 64 lower-case hex digits>
//   program-sha256 <the SHA-256 of the program the installation puts in place>
//   serial <the release's order: a later release has a greater one, decimal, 64-bit>
//   rollout <the percentage of desktops that take it, 0 to 100>
//   expires <when it stops being taken: UTC seconds since 1970, decimal>  (optional)
//   delta <source program's SHA-256> <patch file name or URL> <patch size> <patch SHA-256>
//         (any number: a patch that makes this release's program of that source program)
//   retire <a public key its signer declares retired, 128 lower-case hex digits>  (any number)
//   signature <ECDSA P-256 over SHA-256 of every byte before this line: r then s, 128 hex digits>
//
// Lines end with LF, in this order, each once but delta and retire, each source and each
// key once. A format-2 file ("CorvaRelease 2") has no expires and no delta lines and never
// expires; a format-1 file
// ("CorvaRelease 1", without serial, rollout and retire) reads as serial 0, rollout 100,
// nothing retired. Files with nothing of format 3 in them are written as format 2, which
// launchers before format 3 read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corva {

// A release file is never larger: an up-to-date start costs one small request.
inline constexpr std::size_t kMaxReleaseFileSize = 4096;

// A patch that makes the release's program of an older one (platform/patch).
struct TReleaseDelta {
  std::string sourceProgramSha256;  // lower-case hex
  std::string patch;                // a file name beside the release file, or a URL
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex

  bool operator==(const TReleaseDelta&) const = default;
};

struct TRelease {
  std::string package;
  std::uint64_t size = 0;
  std::string sha256;
  std::string programSha256;
  std::uint64_t serial = 0;
  unsigned rollout = 100;
  std::optional<std::uint64_t> expires = std::nullopt;  // UTC seconds since 1970; nullopt: never
  std::vector<TReleaseDelta> deltas;                    // each source once
  std::vector<std::string> retired;                     // public keys, lower-case hex

  bool operator==(const TRelease&) const = default;
};

// The patch of `release` whose source is the program with SHA-256 `programSha256` (hex, either
// case); nullptr when it names none.
const TReleaseDelta* DeltaFrom(const TRelease& release, std::string_view programSha256);

enum class TReleaseFault { kNone, kTooLarge, kMalformed, kBadKey, kBadSignature };

struct TReleaseReading {
  TReleaseFault fault = TReleaseFault::kNone;
  TRelease release;    // only when fault is kNone
  std::string signer;  // the key that verified it, lower-case hex; only when fault is kNone
};

// The keys a PackagePublicKey setting holds: one, or two separated by a comma, each as the
// packer prints it (X then Y, 128 hex digits), returned in lower case. nullopt for
// anything else.
std::optional<std::vector<std::string>> ParsePublicKeys(std::string_view setting);

// The release in `file` when it is well formed and signed with one of the keys of
// `publicKeys` (a PackagePublicKey setting).
TReleaseReading ReadRelease(std::string_view file, std::string_view publicKeys);

// The fields of a well-formed release file, its signature unchecked: for the packer, which
// shows release files and reads the serial of the one it replaces. Never for deciding.
std::optional<TRelease> ReadReleaseFieldsUnchecked(std::string_view file);

// The part of a release file its signature covers, in format 3 when it expires or has
// deltas, else in
// format 2; the packer signs it and appends "signature <hex>\n".
std::string ReleaseSignedPart(const TRelease& release);

// "delta <source> <patch> <size> <sha256>\n", as the release file holds it.
std::string ReleaseDeltaLine(const TReleaseDelta& delta);

// 128 hex digits: a public key or a signature as the release file and the settings hold them.
bool IsP256HexText(std::string_view text);

// The package's URL (or a patch's): an absolute http(s) URL as it stands, any other
// reference resolved against the release file's URL. nullopt when it is no URL the
// launcher fetches, or when it would take a release that came over https to plain http.
std::optional<std::string> PackageUrl(std::string_view releaseUrl, std::string_view package);

}  // namespace corva
