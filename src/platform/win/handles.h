#pragma once

// One move-only owner per kind of Windows handle. Each releases its handle when it goes
// out of scope, on every path; none can be copied.

#ifndef SECURITY_WIN32
#define SECURITY_WIN32  // security.h: the SSPI of user-mode programs
#endif
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
#include <ole2.h>
#include <security.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <utility>

namespace corva::win {

template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  [[nodiscard]] Value get() const { return value_; }
  [[nodiscard]] bool valid() const { return Traits::IsValid(value_); }
  explicit operator bool() const { return valid(); }

  Value release() { return std::exchange(value_, Traits::Invalid()); }
  void reset(Value value = Traits::Invalid()) {
    if (Traits::IsValid(value_)) Traits::Close(value_);
    value_ = value;
  }
  // For APIs that write a new handle through an out parameter.
  Value* put() {
    reset();
    return &value_;
  }

 private:
  Value value_ = Traits::Invalid();
};

// Kernel handles: Windows uses both NULL and INVALID_HANDLE_VALUE for "none".
struct KernelHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr && v != INVALID_HANDLE_VALUE; }
  static void Close(Value v) { ::CloseHandle(v); }
};
using UniqueHandle = UniqueResource<KernelHandleTraits>;

struct FindHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Value v) { return v != nullptr && v != INVALID_HANDLE_VALUE; }
  static void Close(Value v) { ::FindClose(v); }
};
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

struct RegKeyTraits {
  using Value = HKEY;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::RegCloseKey(v); }
};
using UniqueRegKey = UniqueResource<RegKeyTraits>;

struct GdiObjectTraits {
  using Value = HGDIOBJ;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::DeleteObject(v); }
};
using UniqueGdiObject = UniqueResource<GdiObjectTraits>;

struct IconTraits {
  using Value = HICON;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::DestroyIcon(v); }
};
using UniqueIcon = UniqueResource<IconTraits>;

struct WindowTraits {
  using Value = HWND;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::DestroyWindow(v); }
};
using UniqueWindow = UniqueResource<WindowTraits>;

// A WinHTTP session, connection or request.
struct InternetHandleTraits {
  using Value = HINTERNET;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::WinHttpCloseHandle(v); }
};
using UniqueInternetHandle = UniqueResource<InternetHandleTraits>;

// Memory a system call handed over with GlobalAlloc (WinHTTP's proxy strings).
struct GlobalTextTraits {
  using Value = LPWSTR;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::GlobalFree(v); }
};
using UniqueGlobalText = UniqueResource<GlobalTextTraits>;

// Memory a system call handed over with LocalAlloc (a security descriptor made from SDDL,
// a SID's text).
template <typename T>
struct LocalMemoryTraits {
  using Value = T;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::LocalFree(v); }
};
template <typename T>
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits<T>>;

// The screen's device context, from GetDC(nullptr).
struct ScreenDcTraits {
  using Value = HDC;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::ReleaseDC(nullptr, v); }
};
using UniqueScreenDc = UniqueResource<ScreenDcTraits>;

// A CNG algorithm provider and a key made with one.
struct BCryptAlgorithmTraits {
  using Value = BCRYPT_ALG_HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::BCryptCloseAlgorithmProvider(v, 0); }
};
using UniqueBCryptAlgorithm = UniqueResource<BCryptAlgorithmTraits>;

struct BCryptKeyTraits {
  using Value = BCRYPT_KEY_HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::BCryptDestroyKey(v); }
};
using UniqueBCryptKey = UniqueResource<BCryptKeyTraits>;

struct BCryptHashTraits {
  using Value = BCRYPT_HASH_HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::BCryptDestroyHash(v); }
};
using UniqueBCryptHash = UniqueResource<BCryptHashTraits>;

// A certificate and a certificate chain as CryptoAPI hands them out.
struct CertificateTraits {
  using Value = PCCERT_CONTEXT;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::CertFreeCertificateContext(v); }
};
using UniqueCertificate = UniqueResource<CertificateTraits>;

struct CertificateChainTraits {
  using Value = PCCERT_CHAIN_CONTEXT;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::CertFreeCertificateChain(v); }
};
using UniqueCertificateChain = UniqueResource<CertificateChainTraits>;

// Memory an SSPI package allocated for us (a token to send).
struct ContextBufferTraits {
  using Value = void*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { ::FreeContextBuffer(v); }
};
using UniqueContextBuffer = UniqueResource<ContextBufferTraits>;

// An SSPI credentials handle or security context. Unlike the handles above it is a
// two-word value the SSPI calls take by address: get() is that address, valid as long as
// this owner, and an empty one is still a valid address to fill.
template <typename Traits>
class UniqueSspiHandle {
 public:
  UniqueSspiHandle() { SecInvalidateHandle(&handle_); }
  UniqueSspiHandle(const UniqueSspiHandle&) = delete;
  UniqueSspiHandle& operator=(const UniqueSspiHandle&) = delete;
  UniqueSspiHandle(UniqueSspiHandle&& other) noexcept : handle_(other.handle_) { SecInvalidateHandle(&other.handle_); }
  UniqueSspiHandle& operator=(UniqueSspiHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      SecInvalidateHandle(&other.handle_);
    }
    return *this;
  }
  ~UniqueSspiHandle() {
    if (valid()) Traits::Close(&handle_);
  }

  [[nodiscard]] PSecHandle get() { return &handle_; }
  [[nodiscard]] bool valid() const { return SecIsValidHandle(&handle_); }
  void reset() {
    if (valid()) Traits::Close(&handle_);
    SecInvalidateHandle(&handle_);
  }

 private:
  SecHandle handle_;
};

struct CredentialsTraits {
  static void Close(PCredHandle v) { ::FreeCredentialsHandle(v); }
};
using UniqueCredentials = UniqueSspiHandle<CredentialsTraits>;

struct SecurityContextTraits {
  static void Close(PCtxtHandle v) { ::DeleteSecurityContext(v); }
};
using UniqueSecurityContext = UniqueSspiHandle<SecurityContextTraits>;

// A COM interface pointer: Release() on scope exit.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }
  // For CoCreateInstance / QueryInterface out parameters.
  void** put_void() {
    reset();
    return reinterpret_cast<void**>(&ptr_);
  }

 private:
  T* ptr_ = nullptr;
};

// OleInitialize balanced by OleUninitialize, whatever OleInitialize answered: each
// successful or S_FALSE call needs its uninitialise, and a failed one is harmless to
// balance only when it succeeded, so remember that.
class OleInitScope {
 public:
  OleInitScope() : initialized_(SUCCEEDED(::OleInitialize(nullptr))) {}
  OleInitScope(const OleInitScope&) = delete;
  OleInitScope& operator=(const OleInitScope&) = delete;
  ~OleInitScope() {
    if (initialized_) ::OleUninitialize();
  }

 private:
  bool initialized_;
};

// CoInitializeEx as a single-threaded apartment for the UI thread's lifetime.
class ComApartmentScope {
 public:
  ComApartmentScope() : initialized_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ComApartmentScope(const ComApartmentScope&) = delete;
  ComApartmentScope& operator=(const ComApartmentScope&) = delete;
  ~ComApartmentScope() {
    if (initialized_) ::CoUninitialize();
  }

 private:
  bool initialized_;
};

}  // namespace corva::win
