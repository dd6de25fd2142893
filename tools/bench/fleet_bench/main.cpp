// fleet_bench <url> <folder> <clients> <at-once> [public-key]: starts <clients> download
// workers, <at-once> of them at a time, each with an install folder of its own under
// <folder>/client-<n>/ (Trevalion.exe there is what that client has installed). With a
// public key the URL names a release file, as for a launcher packed with
// PackagePublicKey; without one every start downloads the package. Prints one line:
//   clients=<n> current=<n> downloaded=<n> failed=<n> seconds=<s>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "download/corva_file_update_thread.h"
#include "install/install_files.h"
#include "platform/thread.h"

namespace {

struct TTally {
  int current = 0;
  int downloaded = 0;
  int failed = 0;
};

void StartClient(const std::filesystem::path& folder, const std::string& url, const std::string& key, TTally& tally) {
  std::filesystem::create_directories(folder);
  corva::TInstallFiles files = corva::InstallFilesIn((folder / "").string());
  corva::TUpdateChecks checks{"", key, [&tally] { ++tally.current; }, {}, nullptr};
  corva::TCorvaFileUpdateThread::Start(
      url, std::move(files),
      [&tally](std::uint8_t percent, bool&) {
        if (percent == 100) ++tally.downloaded;
      },
      [&tally](auto) { ++tally.failed; }, "", corva::http::kDefaultStallLimit, std::move(checks));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: fleet_bench <url> <folder> <clients> <at-once> [public-key]\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::filesystem::path folder = argv[2];
  const int clients = std::stoi(argv[3]);
  const std::size_t atOnce = std::stoul(argv[4]);
  const std::string key = argc == 6 ? argv[5] : "";
  TTally tally;
  const auto start = std::chrono::steady_clock::now();
  for (int client = 0; client < clients; ++client) {
    corva::PumpSynchronizeUntil([atOnce] { return corva::RunningThreadCount() < atOnce; }, std::chrono::hours(1));
    StartClient(folder / ("client-" + std::to_string(client)), url, key, tally);
  }
  corva::PumpSynchronizeUntil([] { return corva::RunningThreadCount() == 0; }, std::chrono::hours(1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("clients=%d current=%d downloaded=%d failed=%d seconds=%.3f\n", clients, tally.current, tally.downloaded,
              tally.failed, seconds);
  return tally.failed == 0 ? 0 : 1;
}
