// credentials write domain|generic <target> <user> <password>
// credentials read generic <target>     prints "user=<user> password-bytes=<n>" (never the password)
// credentials delete domain|generic <target>
// Exit status 0 on success, 1 when the store refused or has no such credential, 2 on usage.

#include <windows.h>
#include <wincred.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Returns 0 for an unknown name; no credential type has that value, so wmain can use it to mean
// bad usage.
DWORD TypeOf(const wchar_t* name) {
  if (std::wcscmp(name, L"domain") == 0) return CRED_TYPE_DOMAIN_PASSWORD;
  if (std::wcscmp(name, L"generic") == 0) return CRED_TYPE_GENERIC;
  return 0;
}

int Write(DWORD type, const wchar_t* target, const wchar_t* user, const wchar_t* password) {
  CREDENTIALW credential{};
  credential.Type = type;
  credential.TargetName = const_cast<wchar_t*>(target);
  credential.UserName = const_cast<wchar_t*>(user);
  credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password));
  // The size is in bytes and leaves out the terminating null: "abc" is stored as 6, the number
  // Read later prints.
  credential.CredentialBlobSize = static_cast<DWORD>(std::wcslen(password) * sizeof(wchar_t));
  // Keeps the credential for this user's later logon sessions on this machine, so it outlives the
  // process that wrote it.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0)) {
    std::printf("CredWriteW failed: %lu\n", GetLastError());
    return 1;
  }
  return 0;
}

int Read(DWORD type, const wchar_t* target) {
  CREDENTIALW* credential = nullptr;
  if (!CredReadW(target, type, 0, &credential)) {
    std::printf("none\n");
    return 1;
  }
  // UserName may be null, and the blob size is already in bytes, so it is printed as it is.
  std::printf("user=%ls password-bytes=%lu\n", credential->UserName ? credential->UserName : L"",
              credential->CredentialBlobSize);
  // The strings lie inside the block CredReadW allocated, so it is freed only after printing.
  CredFree(credential);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The count is checked before argv[2] is touched; too few arguments leave 0, which fails each
  // test below and ends at the usage line.
  const DWORD type = argc > 2 ? TypeOf(argv[2]) : 0;
  if (type != 0 && argc == 6 && std::wcscmp(argv[1], L"write") == 0) return Write(type, argv[3], argv[4], argv[5]);
  if (type != 0 && argc == 4 && std::wcscmp(argv[1], L"read") == 0) return Read(type, argv[3]);
  if (type != 0 && argc == 4 && std::wcscmp(argv[1], L"delete") == 0) return CredDeleteW(argv[3], type, 0) ? 0 : 1;
  std::printf("usage: credentials write|read|delete domain|generic <target> [<user> <password>]\n");
  return 2;
}
