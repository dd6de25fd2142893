#pragma once

// Folders made with a given security descriptor, and the owner and access list of folders
// and files that exist. Paths are ANSI; descriptors are SDDL text. Nothing here throws.

#include <optional>
#include <string>

#include "install/folder_trust.h"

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

// The owner and access list of the folder or file at `path`, as the system holds them;
// nullopt when it cannot say (no such object, no right to read its descriptor).
std::optional<TObjectSecurity> ReadObjectSecurity(const std::string& path);

// What the volume that holds `path` is: remote (a share, a mapped drive), local without
// access lists (FILE_PERSISTENT_ACLS not set), or local with them. A volume the system
// cannot describe counts as one without access lists.
TVolumeKind ReadVolumeKind(const std::string& path);

}  // namespace corva::win
