#pragma once
// Minisign signatures over downloaded packages, checked with libsodium.
//
// Keys and signatures arrive as standard base64 of the whole file text (the
// form a deployment carries them in). Both signature algorithms are
// accepted: "ED" signs the BLAKE2b-512 hash of the file, legacy "Ed" signs
// the file itself. The verifier reads the package as it is downloaded, so
// checking a 100 MB package never holds 100 MB in memory.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "host/base/result.hpp"

namespace veloran {

enum class MinisignAlgorithm {
  Prehashed,  // "ED": Ed25519 over the BLAKE2b-512 hash of the file
  Legacy,     // "Ed": Ed25519 over the whole file
};

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct MinisignSignature {
  MinisignAlgorithm algorithm;
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, crypto_sign_BYTES> signature;
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, crypto_sign_BYTES> global_signature;  // over signature ‖ trusted comment
};

// Both take standard base64 (padded, original alphabet) of the file text;
// surrounding white space and CRLF line ends are accepted.
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text);
Result<MinisignSignature> decode_minisign_signature(std::string_view base64_text);

// Verifies a file fed to it piece by piece:
//   auto verifier = MinisignVerifier::create(key, signature);
//   verifier->update(chunk) for each chunk, in order;
//   verifier->finish(fd) once, fd being the file that holds all chunks.
// A signature made by another key is refused by `create`, before any
// download.
class MinisignVerifier {
 public:
  static Result<MinisignVerifier> create(std::string_view public_key_base64, std::string_view signature_base64);
  static Result<MinisignVerifier> create(const MinisignPublicKey& key, MinisignSignature signature);

  MinisignAlgorithm algorithm() const { return signature_.algorithm; }

  void update(std::span<const std::byte> chunk);

  // "ED" checks the hash of what `update` saw; legacy "Ed" needs the whole
  // message and maps the file behind `fd` read-only instead. Then the
  // global signature, and only then is the trusted comment to be believed.
  // A verifier checks once: a second `finish` fails.
  Result<void> finish(int fd);

 private:
  MinisignVerifier(const MinisignPublicKey& key, MinisignSignature signature);

  MinisignPublicKey key_;
  MinisignSignature signature_;
  crypto_generichash_state hash_;
  bool finished_ = false;
};

// Streams the file at `path` through a verifier in 64 KiB reads.
Result<void> verify_minisign_file(std::string_view public_key_base64, std::string_view signature_base64,
                                  const std::string& path);

}  // namespace veloran
