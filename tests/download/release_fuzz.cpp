// Arbitrary bytes where a release file goes, read as the launcher reads one (size, keys,
// form, signature) and as the packer shows one: nothing may crash or read out of bounds; a
// file that verifies holds the fields the unchecked reader sees; the fields read back the
// same once written; a package URL the file names is an http(s) URL that never takes an
// https release to http. The seeds hold files signed with the key below (fuzz_seeds.py).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download/release.h"
#include "platform/http/http_url.h"
#include "platform/signature.h"

namespace {

constexpr char kSeedKey[] =
    "6365d15316ebd4b6c98a607d046ff4b0f645e10a0bf4ec80fbe174126492f3359d9fd20c3ba4b3553b6970de24c60f74eed863cd741441ccf0"
    "041ebbefd54a41";

void CheckPackageUrl(std::string_view releaseUrl, const std::string& package) {
  const auto url = corva::PackageUrl(releaseUrl, package);
  if (!url) return;
  const auto parsed = corva::http::ParseUrl(*url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) std::abort();
  if (releaseUrl.substr(0, 6) == "https:" && parsed->scheme != "https") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const corva::TReleaseReading reading = corva::ReadRelease(bytes, kSeedKey);
  const auto fields = corva::ReadReleaseFieldsUnchecked(bytes);
  if (reading.fault == corva::TReleaseFault::kNone && (!fields || *fields != reading.release)) std::abort();
  if (reading.fault == corva::TReleaseFault::kMalformed && fields) std::abort();
  if (fields) {
    const std::string written =
        corva::ReleaseSignedPart(*fields) + "signature " + std::string(2 * corva::kP256SignatureSize, '0') + "\n";
    if (written.size() <= corva::kMaxReleaseFileSize && corva::ReadReleaseFieldsUnchecked(written) != fields)
      std::abort();
    CheckPackageUrl("https://updates.example.com/site/release.txt", fields->package);
    CheckPackageUrl("http://updates.example.com:8080/release", fields->package);
  }
  corva::ParsePublicKeys(bytes);
  return 0;
}
