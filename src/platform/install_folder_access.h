#pragma once

// Who may change the install folder the launcher makes on a drive. Other users start the
// client from that folder as themselves, so a file they could plant or swap there would
// run with their rights: only the user who made it, Administrators and SYSTEM may change
// it; everyone else may read and run.

#include <string>
#include <string_view>

namespace corva {

// The folder's security descriptor as SDDL for the user whose SID text is `userSid`
// ("S-1-5-21-..."): that user as owner and a protected access list that its subfolders and
// files inherit.
std::string InstallFolderSddl(std::string_view userSid);

}  // namespace corva
