#include "platform/win/folder_security.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/win/ansi.h"
#include "platform/win/handles.h"

namespace corva::win {
namespace {

using UniqueDescriptor = UniqueLocalMemory<PSECURITY_DESCRIPTOR>;

UniqueDescriptor DescriptorFromSddl(const std::string& sddl) {
  UniqueDescriptor descriptor;
  ::ConvertStringSecurityDescriptorToSecurityDescriptorW(AnsiToWide(sddl).c_str(), SDDL_REVISION_1, descriptor.put(),
                                                         nullptr);
  return descriptor;
}

std::string SidText(PSID sid) {
  UniqueLocalMemory<LPWSTR> text;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, text.put())) return {};
  return WideToAnsi(text.get());
}

}  // namespace

std::string CurrentUserSid() {
  UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
  // A TOKEN_USER is followed by the SID it points to, which never exceeds SECURITY_MAX_SID_SIZE.
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } buffer = {};
  DWORD size = sizeof buffer;
  if (!::GetTokenInformation(token.get(), TokenUser, &buffer, size, &size)) return {};
  return SidText(buffer.user.User.Sid);
}

bool CreateFolderWithSecurity(const std::string& path, const std::string& sddl) {
  UniqueDescriptor descriptor = DescriptorFromSddl(sddl);
  if (!descriptor) return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
  return ::CreateDirectoryW(AnsiToWide(path).c_str(), &attributes) != FALSE;
}

bool ProtectOwnedFolder(const std::string& path, const std::string& ownerSid, const std::string& sddl) {
  const std::wstring widePath = AnsiToWide(path);
  PSID owner = nullptr;
  UniqueDescriptor current;
  if (::GetNamedSecurityInfoW(widePath.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, nullptr, nullptr, current.put()) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(current.get(), &control, &revision)) return false;
  if ((control & SE_DACL_PROTECTED) != 0 || SidText(owner) != ownerSid) return false;

  UniqueDescriptor wanted = DescriptorFromSddl(sddl);
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (!wanted || !::GetSecurityDescriptorDacl(wanted.get(), &present, &dacl, &defaulted) || !present) return false;
  // SetNamedSecurityInfoW, not SetFileSecurityW: it also replaces the entries the folder's
  // files and subfolders inherited from the drive, so no file inside keeps them.
  return ::SetNamedSecurityInfoW(const_cast<LPWSTR>(widePath.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 dacl, nullptr) == ERROR_SUCCESS;
}

std::optional<TObjectSecurity> ReadObjectSecurity(const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  UniqueDescriptor descriptor;
  if (::GetNamedSecurityInfoW(AnsiToWide(path).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl, nullptr,
                              descriptor.put()) != ERROR_SUCCESS)
    return std::nullopt;
  TObjectSecurity security{SidText(owner), std::nullopt};
  if (security.owner.empty()) return std::nullopt;
  if (dacl == nullptr) return security;  // no list: everyone may do anything
  std::vector<TAccessEntry>& entries = security.accessList.emplace();
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return std::nullopt;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_DENIED_ACE_TYPE: {
        const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);  // both kinds have this layout
        entries.push_back({header->AceType == ACCESS_ALLOWED_ACE_TYPE, (header->AceFlags & INHERIT_ONLY_ACE) != 0,
                           entry->Mask, SidText(const_cast<DWORD*>(&entry->SidStart))});
        break;
      }
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        break;  // denying: passed over like any other
      default:
        // An allowing kind that holds its SID elsewhere: taken as a change by an account unknown.
        entries.push_back({true, false, kChangingRights, ""});
        break;
    }
  }
  return security;
}

TVolumeKind ReadVolumeKind(const std::string& path) {
  wchar_t volume[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(AnsiToWide(path).c_str(), volume, MAX_PATH + 1)) return TVolumeKind::kNoAccessLists;
  if (::GetDriveTypeW(volume) == DRIVE_REMOTE) return TVolumeKind::kRemote;
  DWORD flags = 0;
  if (!::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
      (flags & FILE_PERSISTENT_ACLS) == 0)
    return TVolumeKind::kNoAccessLists;
  return TVolumeKind::kAccessLists;
}

}  // namespace corva::win
