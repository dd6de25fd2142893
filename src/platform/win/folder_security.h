#pragma once

// Folders made with a given security descriptor, and the owner and access list of folders
// that exist. Paths are ANSI; descriptors are SDDL text. Nothing here throws.

#include <string>

namespace corva::win {

// The SID of the user the process runs as, as text ("S-1-5-21-..."); "" when the process
// token cannot be read.
std::string CurrentUserSid();

// Creates the folder `path` (its parent must exist) with the security descriptor `sddl`.
// True when this call created it; false when it exists already, the descriptor is not
// valid SDDL or the system refuses.
bool CreateFolderWithSecurity(const std::string& path, const std::string& sddl);

// Gives the existing folder `path` the protected access list of `sddl` when its owner is
// `ownerSid` and its access list is not protected yet, so the list is applied once and a
// list an administrator set by hand afterwards stays. A folder of another owner is left as
// it is. True when the list was applied by this call.
bool ProtectOwnedFolder(const std::string& path, const std::string& ownerSid, const std::string& sddl);

}  // namespace corva::win
