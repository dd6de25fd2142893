#pragma once

// Format-2 release files made once with Python's cryptography (ECDSA P-256), for the
// package "client-2.0.zip" of size 3 with the SHA-256 of "abc" and the program whose
// content is "program 2.0": signed with key A, or with key B retiring A. The same bytes are
// verified by OpenSSL on the host and by CNG under Wine.

#include <string>

namespace corva::test {

inline constexpr char kKeyA[] =
    "082ebaf23d9769dffaa41f59ea047517d8bb0ea36fb2bf1f77c90687a5e6663a62ce02b6d0898371be54cc459fd9a449b28d713e5a0b1684"
    "900f7b4b87b557d6";
inline constexpr char kKeyB[] =
    "a6b11da383686c7354f0eedfbfafd7f29934d49bb07c6634885a6cb90d45623e8a7f2e571dd686b3e6f3fab3bf67c3aafbbbce6752f1f6ec"
    "fea8574b38a07d09";
inline const std::string kSerial5 =
    "CorvaRelease 2\n"
    "package client-2.0.zip\n"
    "size 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
    "serial 5\n"
    "rollout 100\n"
    "signature "
    "7a34d86d40e03caa2b6e4896267784ee54d6ee828625676acf49b5f9b4a341d5a9ee03d44ff27d577293dfb21e132d87df9a2a8a00550f51fa"
    "badb50b3b3c6ce\n";
inline const std::string kSerial3 =
    "CorvaRelease 2\n"
    "package client-2.0.zip\n"
    "size 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
    "serial 3\n"
    "rollout 100\n"
    "signature "
    "837ab2bd71447d53cf790c75d28c257e4efc49238aa346bf9ab99de3c0bb8d8bf4cdba985f5876de746d59c8e933c0f72646525daf9d3b13a3"
    "4cabf96a66895c\n";
inline const std::string kSerial6ByBRetiringA =
    "CorvaRelease 2\n"
    "package client-2.0.zip\n"
    "size 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
    "serial 6\n"
    "rollout 100\n"
    "retire "
    "082ebaf23d9769dffaa41f59ea047517d8bb0ea36fb2bf1f77c90687a5e6663a62ce02b6d0898371be54cc459fd9a449b28d713e5a0b168490"
    "0f7b4b87b557d6\n"
    "signature "
    "b4e63d8f5827d1d669bdbeef82b0a49537971095fd8892c32abe37c86dedee838d3cdcb2df8795d008ad3c399acea33afbdf541985b8435e35"
    "96262ddb96b7c2\n";
inline const std::string kSerial7ByA =
    "CorvaRelease 2\n"
    "package client-2.0.zip\n"
    "size 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
    "serial 7\n"
    "rollout 100\n"
    "signature "
    "c2c90251bf50a517fc9566c5271554492e9fba45617b8381faaa9385fc60ef23911121172b9a65aa0c75f46ca67df03493d5e35fd044fcb063"
    "cb24aefdc3c282\n";
inline const std::string kSerial6Rollout0 =
    "CorvaRelease 2\n"
    "package client-2.0.zip\n"
    "size 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
    "serial 6\n"
    "rollout 0\n"
    "signature "
    "0b21f4290ad4c8571f046031b7062cbd64ed1fc55afe629295f10f94894addc4e91ffbc36b93674be77ebda0b4140c2140d90f3fac376504f6"
    "031fabd78d12a6\n";

// Format 3, made the same way with key C: expiring at the start of 2100 (4102444800), expired
// at the start of 2000 (946684800), and without an expires line.
inline constexpr char kKeyC[] =
    "b16bae4cb9de2125528b19b349e116a0dc714638c413e09923b9a85391f09dfe0f773f113ced9844e9571065ae900af3da4fc813e31a7f4"
    "2b55b33aebd0978d5";
inline const std::string kSerial8ExpiresIn2100ByC =
    "CorvaRelease 3\n"
    "package client-2.0.zip\n"
    "size 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
    "serial 8\n"
    "rollout 100\n"
    "expires 4102444800\n"
    "signature "
    "5d5dc54a4aca1a12a7da190e0e5839409454896547db1c1841c398be2b928919db721a956c489dc4c895f6a71065094b183018591c9c7c54"
    "eedb0c9c53768513\n";
inline const std::string kSerial8ExpiredIn2000ByC =
    "CorvaRelease 3\n"
    "package client-2.0.zip\n"
    "size 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
    "serial 8\n"
    "rollout 100\n"
    "expires 946684800\n"
    "signature "
    "f5768e99834aa488133f4faf6486af2961dd5b730355f43768a6e99d5e01623a99324f8a1c0ccd7208050d4056f629ae5a9a48e3cd75cec3"
    "1444c51f420d144b\n";
inline const std::string kSerial8Format3ByC =
    "CorvaRelease 3\n"
    "package client-2.0.zip\n"
    "size 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
    "serial 8\n"
    "rollout 100\n"
    "signature "
    "87f480cd0617ffce7e1f2ac1c7dd62dc6703eb25139865bcf45b6c9befbdb7efbcf2ded9e9df0c246cae64b9b13fee09c60dcce42e7a33f9"
    "71483ab08ab6188b\n";

// A format-3 release of the same package (serial 8), with a delta line for the program
// "program 1.0": the patch below, which makes "program 2.0" of it. Signed with key D, made
// for it alone.
inline constexpr char kKeyD[] =
    "92f8d643630d6219458d6b3cd66b33c3529d8f8128bd820eaae4cad20434edb180538d27a85d0da283c86e7a25d39a78ec8c88467459b86"
    "af46f83bf7bd004f7";
inline const std::string kProgram1To2Patch(
    "\x43\x52\x56\x50\x41\x54\x43\x48\x01\x00\x00\x00\x00\x00\x00\x00\x0b\x00\x00\x00\x00\x00\x00\x00\x0b"
    "\x00\x00\x00\x00\x00\x00\x00\x0e\x00\x00\x00\x00\x00\x00\x00\x78\xda\xe3\x66\xc0\x0e\x00\x01\x20\x00"
    "\x0c\x78\xda\x63\x60\x80\x00\x46\x06\x06\x00\x00\x0e\x00\x02\x78\xda\x03\x00\x00\x00\x00\x01",
    73);
inline constexpr char kProgram1To2PatchName[] = "client-2.0.from-a2803b9aebe0ea69.patch";
inline const std::string kSerial8WithPatch =
    "CorvaRelease 3\n"
    "package client-2.0.zip\n"
    "size 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
    "serial 8\n"
    "rollout 100\n"
    "delta a2803b9aebe0ea6962cd415a27f3b7e0b91db49b47ebb831a6644d147a47a794 client-2.0.from-a2803b9aebe0ea69.patch 73 "
    "222a1430412eac1ba5b7b8f84ebcc54aeab036a395308b3d5050cba2c1d950c6\n"
    "signature "
    "1a6dfc212fec912ec755a39f8d54b2092c6ce2368282848bfabd9dd392f507b422a3b93ac7b69a3352f88ca5b4b66a91385fa925d7df844d"
    "d518de83a60656d3\n";

}  // namespace corva::test
