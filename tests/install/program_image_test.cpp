/*
 * Builds small PE images byte by byte and checks that a program counts as whole only when its
 * headers are in place and each section's data lies inside the file. One helper lays out headers,
 * section table and data; another hands the bytes to the check through an in-memory source. The
 * test then damages copies of one good image, a field at a time, so each refusal has a single
 * cause.
 */
#include "install/program_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corva {
namespace {

// A program with one section per text, each section's data right after the headers, in
// order; `optionalHeader` bytes of optional header.
std::string Program(const std::vector<std::string>& sections, std::size_t optionalHeader = 0) {
  // Directly after the 64-byte DOS header, whose last field, at 0x3C, holds this offset.
  const std::size_t peAt = 0x40;
  // The 24 bytes are the 4-byte signature and the 20-byte file header. With 16 bytes of optional
  // header the table starts at 64 + 24 + 16 = 104.
  const std::size_t tableAt = peAt + 24 + optionalHeader;
  std::string image(tableAt + 40 * sections.size(), '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = static_cast<char>(peAt);
  image.replace(peAt, 4, std::string("PE\0\0", 4));
  // Only the low byte of each count and size is written and the rest stays zero, so sections,
  // optional header and each section's text must stay below 256.
  image[peAt + 6] = static_cast<char>(sections.size());
  image[peAt + 20] = static_cast<char>(optionalHeader);
  std::string data;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // The offset counts from the start of the file. For the two sections of the test the table
    // ends at 104 + 80 = 184, so their data lies at 184 and 188 and the file has 192 bytes.
    const std::size_t at = image.size() + data.size();
    image[tableAt + 40 * i + 16] = static_cast<char>(sections[i].size());
    image[tableAt + 40 * i + 20] = static_cast<char>(at & 0xFF);
    image[tableAt + 40 * i + 21] = static_cast<char>(at >> 8);
    data += sections[i];
  }
  return image + data;
}

bool IsWhole(const std::string& bytes) {
  MemorySource source({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return IsWholeProgram(source);
}

TEST(IsWholeProgram, ReadsWhatTheHeadersPromise) {
  const std::string program = Program({"code", "data"}, 16);
  std::string noPe = program;
  noPe[0x40] = 'X';
  std::string peBeyondTheFile = program;
  // Sets the second byte of the offset at 0x3C, which becomes 0x7F40, far past the 192 bytes of
  // the file.
  peBeyondTheFile[0x3D] = 0x7F;
  std::string noSections = program;
  // 0x46 is the section count, 6 bytes into the PE header at 0x40.
  noSections[0x46] = 0;
  std::string sectionBeyondTheFile = program;
  // The first section now claims 127 bytes from offset 184, so it would end at 311.
  sectionBeyondTheFile[0x40 + 24 + 16 + 16] = 0x7F;  // the first section's size
  const struct {
    const char* label;
    std::string bytes;
    bool whole;
  } cases[] = {
      {"a whole program", program, true},
      {"data appended after the sections", program + "settings block", true},
      {"the last section cut short", program.substr(0, program.size() - 1), false},
      {"cut inside the headers", program.substr(0, 0x50), false},
      {"zeros: its data never reached the disk", std::string(program.size(), '\0'), false},
      {"empty", "", false},
      {"no DOS header", "MZ", false},
      {"no PE header", noPe, false},
      {"a PE header beyond the file", peBeyondTheFile, false},
      {"no section", noSections, false},
      {"a section beyond the file", sectionBeyondTheFile, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWhole(c.bytes), c.whole) << c.label;
}

}  // namespace
}  // namespace corva
