// Archives made by other tools, Info-ZIP zip and Python's zipfile, during the test run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/zip/zip_reader.h"
#include "support/string_sink.h"

namespace corva::zip {
namespace {

namespace stdfs = std::filesystem;

struct ExpectedEntry {
  std::string name;
  EntryStatus status;
  std::string file;  // the input file whose content the entry holds; empty for none
};

struct ProducerCase {
  const char* label;
  std::string command;  // run in the work folder; writes out.zip
  std::vector<ExpectedEntry> entries;
};

using test::StringSink;

std::string ReadFile(const stdfs::path& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

std::string Python(const std::string& script) { return "python3 -c \"import sys, zipfile; " + script + "\""; }

const std::string kUtf8Name = "\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF.exe";

TEST(ZipProducers, ReadsArchivesOfInfoZipAndPython) {
  const ProducerCase cases[] = {
      {"zip, deflated",
       "zip -q -X out.zip client.exe readme.txt",
       {{"client.exe", EntryStatus::kOk, "client.exe"}, {"readme.txt", EntryStatus::kOk, "readme.txt"}}},
      {"zip, stored", "zip -q -0 out.zip client.exe", {{"client.exe", EntryStatus::kOk, "client.exe"}}},
      {"zip, forced zip64", "zip -q -fz out.zip client.exe", {{"client.exe", EntryStatus::kOk, "client.exe"}}},
      {"zip, folders",
       "zip -q -r out.zip bin",
       {{"bin/", EntryStatus::kOk, ""}, {"bin/app.EXE", EntryStatus::kOk, "bin/app.EXE"}}},
      {"zip, streamed from a pipe",
       "cat client.exe | zip -q out.zip - > /dev/null",
       {{"-", EntryStatus::kOk, "client.exe"}}},
      {"zip, archive comment",
       "zip -q -z out.zip client.exe < readme.txt",
       {{"client.exe", EntryStatus::kOk, "client.exe"}}},
      {"zip, encrypted", "zip -q -P secret out.zip client.exe", {{"client.exe", EntryStatus::kEncrypted, ""}}},
      {"python, deflated with a utf-8 name",
       Python("z = zipfile.ZipFile('out.zip', 'w', zipfile.ZIP_DEFLATED); z.write('client.exe', '" + kUtf8Name +
              "'); z.write('readme.txt'); z.close()"),
       {{kUtf8Name, EntryStatus::kOk, "client.exe"}, {"readme.txt", EntryStatus::kOk, "readme.txt"}}},
      {"python, stored",
       Python("z = zipfile.ZipFile('out.zip', 'w'); z.write('client.exe'); z.close()"),
       {{"client.exe", EntryStatus::kOk, "client.exe"}}},
      {"python, streamed with data descriptors",
       Python("z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED); "
              "z.writestr('client.exe', open('client.exe', 'rb').read()); z.close()") +
           " | cat > out.zip",
       {{"client.exe", EntryStatus::kOk, "client.exe"}}},
      {"python, forced zip64",
       Python("z = zipfile.ZipFile('out.zip', 'w', zipfile.ZIP_DEFLATED); "
              "f = z.open('client.exe', 'w', force_zip64=True); f.write(open('client.exe', 'rb').read()); "
              "f.close(); z.close()"),
       {{"client.exe", EntryStatus::kOk, "client.exe"}}},
      {"python, bzip2",
       Python("z = zipfile.ZipFile('out.zip', 'w', zipfile.ZIP_BZIP2); z.write('client.exe'); z.close()"),
       {{"client.exe", EntryStatus::kUnsupportedMethod, ""}}},
  };

  std::random_device seed;
  const stdfs::path work = stdfs::temp_directory_path() / ("corva-producers-" + std::to_string(seed()));
  stdfs::create_directories(work / "bin");
  std::string program;
  std::mt19937 random(11);
  while (program.size() < 200000) {
    program += (random() % 2) ? std::string("push ebp; mov ebp, esp; ") : std::string(1, static_cast<char>(random()));
  }
  std::ofstream(work / "client.exe", std::ios::binary) << program;
  std::ofstream(work / "readme.txt", std::ios::binary) << "Trevalion client package\n";
  std::ofstream(work / "bin" / "app.EXE", std::ios::binary) << program.substr(0, 5000);

  for (const ProducerCase& c : cases) {
    SCOPED_TRACE(c.label);
    stdfs::remove(work / "out.zip");
    ASSERT_EQ(std::system(("cd '" + work.string() + "' && " + c.command).c_str()), 0);
    auto source = fs::Native().OpenForReading((work / "out.zip").string());
    ASSERT_TRUE(source);
    ZipReader reader(*source);
    std::vector<ExpectedEntry> seen;
    reader.ForEachEntry([&](const ZipEntry& entry) {
      EntryData data{};
      StringSink sink;
      EntryStatus status = reader.Locate(entry, data);
      if (status == EntryStatus::kOk) status = reader.Decode(entry, data, sink);
      seen.push_back({entry.name, status, sink.text});
      return true;
    });
    ASSERT_EQ(seen.size(), c.entries.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].name, c.entries[i].name);
      EXPECT_EQ(seen[i].status, c.entries[i].status) << seen[i].name;
      const std::string expected = c.entries[i].file.empty() ? "" : ReadFile(work / c.entries[i].file);
      EXPECT_TRUE(seen[i].file == expected) << seen[i].name;
    }
  }
  stdfs::remove_all(work);
}

}  // namespace
}  // namespace corva::zip
