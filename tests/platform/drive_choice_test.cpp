/*
 * Checks the choice of an installation drive and the two helpers that prepare its input. One takes
 * the system drive's root from the system directory, the other splits a buffer of NUL-separated
 * roots into a list. The choice then takes the first listed drive that is neither the system drive
 * nor a CD or removable one, and falls back to the system drive. All three work on plain values,
 * so no case depends on the drives of the machine.
 */
#include "platform/drive_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corva {
namespace {

constexpr DriveType kFixed = DriveType::Fixed;
constexpr DriveType kCdRom = DriveType::CdRom;
constexpr DriveType kRemovable = DriveType::Removable;
constexpr DriveType kRemote = DriveType::Remote;

// `drives` is in the order in which it is searched, and that order decides the result.
struct ChoiceCase {
  const char* name;
  const char* systemRoot;
  std::vector<DriveEntry> drives;
  const char* expected;
};

TEST(DriveChoice, ChoosesFirstDriveThatIsNeitherSystemNorCdNorRemovable) {
  // Only the CD and removable types are passed over; a network, RAM, unknown or rootless drive is
  // taken. Position counts and not type: the network drive F: wins over the fixed G: behind it.
  // Roots are compared with their case, so a system root of "c:\" does not match the listed "C:\",
  // which is then chosen as if it were another drive.
  const std::vector<ChoiceCase> cases = {
      {"dvd_d_falls_back_to_system", "C:\\", {{"C:\\", kFixed}, {"D:\\", kCdRom}}, "C:\\"},
      {"fixed_d", "C:\\", {{"C:\\", kFixed}, {"D:\\", kFixed}}, "D:\\"},
      {"removable_a_network_e", "C:\\", {{"A:\\", kRemovable}, {"C:\\", kFixed}, {"E:\\", kRemote}}, "E:\\"},
      {"first_of_two_fixed", "C:\\", {{"C:\\", kFixed}, {"D:\\", kFixed}, {"E:\\", kFixed}}, "D:\\"},
      {"system_d_fixed_c", "D:\\", {{"C:\\", kFixed}, {"D:\\", kFixed}}, "C:\\"},
      {"network_before_fixed", "C:\\", {{"C:\\", kFixed}, {"F:\\", kRemote}, {"G:\\", kFixed}}, "F:\\"},
      {"only_removable_and_cd", "C:\\", {{"A:\\", kRemovable}, {"C:\\", kFixed}, {"D:\\", kCdRom}}, "C:\\"},
      {"empty_list", "C:\\", {}, "C:\\"},
      {"ram_disk_taken", "C:\\", {{"C:\\", kFixed}, {"R:\\", DriveType::RamDisk}}, "R:\\"},
      {"unknown_type_taken", "C:\\", {{"C:\\", kFixed}, {"X:\\", DriveType::Unknown}}, "X:\\"},
      {"no_root_dir_taken", "C:\\", {{"C:\\", kFixed}, {"Y:\\", DriveType::NoRootDir}}, "Y:\\"},
      {"system_root_compared_with_case", "c:\\", {{"C:\\", kFixed}, {"D:\\", kFixed}}, "C:\\"},
  };
  for (const ChoiceCase& c : cases) {
    EXPECT_EQ(ChooseDrive(c.systemRoot, c.drives), c.expected) << c.name;
  }
}

TEST(DriveChoice, SystemDriveRootIsFirstThreeCharacters) {
  const struct {
    const char* name;
    std::string systemDirectory;
    const char* expected;
  } cases[] = {
      {"windows_system32", "C:\\Windows\\system32", "C:\\"},
      {"other_drive", "D:\\WINNT\\System32", "D:\\"},
      {"unreadable", "", "C:\\"},
      {"too_short", "E:", "C:\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemDriveRoot(c.systemDirectory), c.expected) << c.name;
}

TEST(DriveChoice, SplitsDriveStringsUpToEmptyText) {
  // Each root ends with a NUL and an empty text ends the list, so three roots take 3 * 4 + 1 = 13
  // bytes. The 105 bytes of the empty buffer are room for 26 roots and that final NUL. Lengths are
  // given explicitly because the texts hold NULs inside.
  const struct {
    const char* name;
    std::string buffer;
    std::vector<std::string> expected;
  } cases[] = {
      {"three_roots", std::string("A:\\\0C:\\\0D:\\\0\0", 13), {"A:\\", "C:\\", "D:\\"}},
      {"empty_buffer", std::string(105, '\0'), {}},
      {"zero_size", std::string(), {}},
      {"stops_at_empty_text", std::string("C:\\\0\0Z:\\\0\0", 10), {"C:\\"}},
      {"unterminated_root_dropped", std::string("C:\\\0D:\\", 7), {"C:\\"}},
  };
  // The size is passed along so that a last root without its NUL is dropped instead of being read
  // past the end of the buffer.
  for (const auto& c : cases) EXPECT_EQ(SplitDriveStrings(c.buffer.data(), c.buffer.size()), c.expected) << c.name;
}

}  // namespace
}  // namespace corva
