// trust_ca <certificate.der> [--32-bit-view]: adds the certificate to the local machine's
// "Root" store as this program reads it; with --32-bit-view, also as 32-bit programs do (the
// registry's 32-bit view, where a 32-bit program's system store lives), so that one native
// run serves the 32-bit launcher. Exit code 0 on success; otherwise the reason on standard
// error.

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr wchar_t kRootStoreKey[] = L"Software\\Microsoft\\SystemCertificates\\Root";

bool AddTo(HCERTSTORE store, const std::vector<BYTE>& der, const char* where) {
  if (!store) {
    std::fprintf(stderr, "trust_ca: CertOpenStore failed for %s (%lu)\n", where, ::GetLastError());
    return false;
  }
  const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                        nullptr);
  const DWORD error = ::GetLastError();
  ::CertCloseStore(store, 0);
  if (!added) std::fprintf(stderr, "trust_ca: CertAddEncodedCertificateToStore failed for %s (%lu)\n", where, error);
  return added != FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool also32BitView = argc == 3 && std::wcscmp(argv[2], L"--32-bit-view") == 0;
  if (argc != 2 && !also32BitView) {
    std::fputs("usage: trust_ca <certificate.der> [--32-bit-view]\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<BYTE> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fputs("trust_ca: cannot read the certificate\n", stderr);
    return 1;
  }
  if (!AddTo(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"), der,
             "the machine's Root store"))
    return 1;
  if (!also32BitView) return 0;
  HKEY key = nullptr;
  const LSTATUS opened = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRootStoreKey, 0, nullptr, 0,
                                           KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr);
  if (opened != ERROR_SUCCESS) {
    std::fprintf(stderr, "trust_ca: the 32-bit view's Root store key cannot be opened (%ld)\n", opened);
    return 1;
  }
  const bool added = AddTo(::CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key), der, "the 32-bit view's Root store");
  ::RegCloseKey(key);
  return added ? 0 : 1;
}
