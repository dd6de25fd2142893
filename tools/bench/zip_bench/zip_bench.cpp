// Extracts a package holding one large deflated ".exe" with our unzipper and with Info-ZIP
// `unzip -o`, in alternating runs, each in its own process, and prints the times, their
// ratio and each side's peak resident memory.
//
// Needs GNU time (/usr/bin/time), Info-ZIP zip and unzip.
//
// usage: zip_bench WORK_DIR [SIZE_MIB=256] [ROUNDS=3]
//        zip_bench --extract PACKAGE FOLDER   (one run of ours; used by the benchmark)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/zip/unzipper.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kBlockSize = 4096;

// Program-like content in 4 KiB blocks: machine code drawn from a small set of
// instruction patterns, string tables, zero padding, and incompressible resources
// (already compressed images and data).
void WritePayload(const stdfs::path& path, std::uint64_t size) {
  static const std::vector<std::string> kCode = {"\x55\x8B\xEC",
                                                 "\x83\xEC\x10",
                                                 "\x8B\x45\x08",
                                                 "\x89\x45\xFC",
                                                 "\xE8\x00\x00\x00\x00",
                                                 "\xC3",
                                                 "\x6A\x00",
                                                 "\xFF\x15\x00\x10\x40\x00",
                                                 "\x33\xC0",
                                                 "\x85\xC0",
                                                 "\x74\x05",
                                                 "\x5D"};
  static const std::vector<std::string> kWords = {
      "Trevalion", "update", "server",  "connection", "failed",   "window", "kernel32.dll", "GetProcAddress",
      "https://",  "config", "version", "%s: %d\n",   "Settings", "user",   "browser"};
  std::mt19937_64 random(20250101);
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (std::uint64_t written = 0; written < size; written += kBlockSize) {
    block.clear();
    const auto kind = random() % 10;
    while (block.size() < kBlockSize) {
      if (kind < 4) {
        block += kCode[random() % kCode.size()];
        if (random() % 4 == 0) block += static_cast<char>(random());
      } else if (kind < 6) {
        block += kWords[random() % kWords.size()];
        block += static_cast<char>(random() % 2 ? ' ' : '\0');
      } else if (kind < 7) {
        block.append(kBlockSize, '\0');
      } else {
        const std::uint64_t word = random();
        block.append(reinterpret_cast<const char*>(&word), sizeof word);
      }
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(kBlockSize, size - written)));
  }
}

int RunOurs(const std::string& package, const std::string& folder) {
  corva::Unzipper unzipper;
  std::uint8_t last = 0;
  unzipper.OnArchiveItemProgress = [&last](const std::string&, std::uint8_t progress, bool&) { last = progress; };
  unzipper.SetFileName(package);
  unzipper.SetBaseDirectory(folder);
  unzipper.ExtractFiles("*.exe");
  return last == 100 ? 0 : 1;
}

struct RunResult {
  double seconds;
  long peakKib;
};

// Runs the command under GNU time, which reports the command's own peak: a peak read by
// wait4 here would include this process's memory, since a spawned child keeps the larger
// peak across exec.
RunResult Spawn(const std::vector<std::string>& command, const stdfs::path& peakFile) {
  std::vector<std::string> arguments = {"/usr/bin/time", "-f", "%M", "-o", peakFile.string()};
  arguments.insert(arguments.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    std::exit(1);
  }
  long peakKib = 0;
  std::ifstream(peakFile) >> peakKib;
  return {elapsed.count(), peakKib};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--extract") return RunOurs(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: zip_bench WORK_DIR [SIZE_MIB=256] [ROUNDS=3]\n");
    return 2;
  }
  const stdfs::path work = argv[1];
  const std::uint64_t sizeMib = argc > 2 ? std::stoull(argv[2]) : 256;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  const stdfs::path payload = work / "payload.exe";
  const stdfs::path package = work / "package.zip";
  const stdfs::path ours = work / "ours";
  const stdfs::path theirs = work / "theirs";
  stdfs::create_directories(ours);
  stdfs::create_directories(theirs);

  if (!stdfs::exists(package) || stdfs::file_size(payload) != sizeMib << 20) {
    WritePayload(payload, sizeMib << 20);
    stdfs::remove(package);
    const std::string zip = "cd '" + work.string() + "' && zip -q -6 package.zip payload.exe";
    if (std::system(zip.c_str()) != 0) return 1;
  }
  std::printf("package: %.1f MiB holding a %llu MiB deflated .exe\n",
              static_cast<double>(stdfs::file_size(package)) / (1 << 20), static_cast<unsigned long long>(sizeMib));

  const std::string self = stdfs::canonical("/proc/self/exe").string();
  std::vector<double> ourTimes, theirTimes;
  long ourPeak = 0, theirPeak = 0;
  for (int round = 0; round < rounds; ++round) {
    stdfs::remove(ours / "payload.exe");
    const RunResult our = Spawn({self, "--extract", package.string(), ours.string()}, work / "peak.txt");
    stdfs::remove(theirs / "payload.exe");
    const RunResult their =
        Spawn({"/usr/bin/unzip", "-o", "-q", package.string(), "-d", theirs.string()}, work / "peak.txt");
    std::printf("round %d: ours %.3f s, unzip %.3f s\n", round + 1, our.seconds, their.seconds);
    ourTimes.push_back(our.seconds);
    theirTimes.push_back(their.seconds);
    ourPeak = std::max(ourPeak, our.peakKib);
    theirPeak = std::max(theirPeak, their.peakKib);
  }
  const std::string compare = "cmp -s '" + payload.string() + "' '" + (ours / "payload.exe").string() + "'";
  const bool identical = std::system(compare.c_str()) == 0;
  const double ourMedian = Median(ourTimes), theirMedian = Median(theirTimes);
  std::printf("median: ours %.3f s, unzip %.3f s, ratio ours/unzip %.3f\n", ourMedian, theirMedian,
              ourMedian / theirMedian);
  std::printf("peak resident memory: ours %ld KiB, unzip %ld KiB\n", ourPeak, theirPeak);
  std::printf("our output identical to the payload: %s\n", identical ? "yes" : "NO");
  return identical ? 0 : 1;
}
