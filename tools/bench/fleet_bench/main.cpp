// fleet_bench <url> <folder> <clients> <at-once> [public-key [accepted-program-sha256]]:
// starts <clients> download workers, <at-once> of them at a time, each with an install
// folder of its own under <folder>/client-<n>/ (Trevalion.exe there is what that client
// has installed). With a public key the URL names a release file, as for a launcher packed
// with PackagePublicKey; without one every start downloads the package. With an accepted
// program's digest each client also has a release memory of its own (a machine id of its
// own, that program accepted before), so a staged rollout leaves some of them out. Prints
// one line:
//   clients=<n> current=<n> downloaded=<n> failed=<n> seconds=<s>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include <list>
#include <memory>

#include "download/corva_file_update_thread.h"
#include "install/install_files.h"
#include "platform/thread.h"
#include "support/map_memory.h"

namespace {

struct TTally {
  int current = 0;
  int downloaded = 0;
  int failed = 0;
};

// Each desktop's memory, as its registry would hold it, outlives the worker that uses it.
void StartClient(const std::filesystem::path& folder, const std::string& url, const std::string& key,
                 const std::string& acceptedProgram, std::list<corva::test::TMemoryValues>& memories, TTally& tally) {
  std::filesystem::create_directories(folder);
  corva::TUpdateWork work;
  work.check = corva::ChooseUpdateCheck(url, "", "", key);
  work.files = corva::InstallFilesIn((folder / "").string());
  if (!acceptedProgram.empty()) {
    memories.push_back({{corva::memory_value::kAcceptedProgramSha256, acceptedProgram}});
    work.memory = std::make_unique<corva::test::TMapMemory>(memories.back(), "fleet-" + folder.filename().string());
  }
  work.onProgress = [&tally](std::uint8_t percent, bool&) {
    if (percent == 100) ++tally.downloaded;
  };
  work.onError = [&tally](auto) { ++tally.failed; };
  work.onDecision = [&tally](const corva::TDecision& decision, auto) {
    if (decision.action == corva::TAction::kStartInstalled) ++tally.current;
  };
  // Each desktop's folder is its own, as the launcher's protected folder is.
  work.programTrust = {corva::TTrustRule::kOwnedAndClosed, true, false};
  corva::TCorvaFileUpdateThread::Start(std::move(work));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::fprintf(stderr,
                 "usage: fleet_bench <url> <folder> <clients> <at-once> [public-key [accepted-program-sha256]]\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::filesystem::path folder = argv[2];
  const int clients = std::stoi(argv[3]);
  const std::size_t atOnce = std::stoul(argv[4]);
  const std::string key = argc >= 6 ? argv[5] : "";
  const std::string acceptedProgram = argc == 7 ? argv[6] : "";
  TTally tally;
  std::list<corva::test::TMemoryValues> memories;
  const auto start = std::chrono::steady_clock::now();
  for (int client = 0; client < clients; ++client) {
    corva::PumpSynchronizeUntil([atOnce] { return corva::RunningThreadCount() < atOnce; }, std::chrono::hours(1));
    StartClient(folder / ("client-" + std::to_string(client)), url, key, acceptedProgram, memories, tally);
  }
  corva::PumpSynchronizeUntil([] { return corva::RunningThreadCount() == 0; }, std::chrono::hours(1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("clients=%d current=%d downloaded=%d failed=%d seconds=%.3f\n", clients, tally.current, tally.downloaded,
              tally.failed, seconds);
  return tally.failed == 0 ? 0 : 1;
}
