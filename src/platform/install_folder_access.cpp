#include "platform/install_folder_access.h"

namespace corva {
namespace {

// P: the access list is protected, so the drive root's inherited entries (on a second
// drive often "Authenticated Users: modify") never reach the folder. OICI: each entry is
// inherited by subfolders and files alike. Full access (FA) for the user, who installs
// and updates the client, and for Administrators (BA) and SYSTEM (SY), who repair and scan
// it. Authenticated Users (AU) get read and execute only (0x1200a9: FILE_GENERIC_READ |
// FILE_GENERIC_EXECUTE), enough to start the client and never enough to add or change a
// file. The user by SID rather than CREATOR OWNER: a file an administrator puts there
// stays the user's to replace.
constexpr std::string_view kOthersAndUser = ")(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;AU)";

}  // namespace

std::string InstallFolderSddl(std::string_view userSid) {
  std::string sddl = "O:";
  sddl += userSid;
  sddl += "D:P(A;OICI;FA;;;";
  sddl += userSid;
  sddl += kOthersAndUser;
  return sddl;
}

}  // namespace corva
