// Minisign keys and signatures as the update server and the build deliver
// them: any text decodes or is refused, and a signature that decodes is
// checked over the message without fault. A signature that verifies a
// message verifies no other, whether fed in one piece or many.
//
// Input: signature file text 0x1F message 0x1F piece length (one byte).
// The text is tried as the decoded file and as the base64 of one.

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "host/base/unique_fd.hpp"
#include "host/updater/minisign.hpp"

using namespace veloran;

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The development key, which signed the seeds.
const MinisignPublicKey& development_key() {
  static const MinisignPublicKey kKey = [] {
    std::ifstream file(VELORAN_DEV_UPDATE_KEY_FILE);
    std::stringstream text;
    text << file.rdbuf();
    auto key = decode_minisign_public_key(base64(text.str()));
    FUZZ_CHECK(key.ok());
    return *key;
  }();
  return kKey;
}

UniqueFd file_holding(std::string_view message) {
  UniqueFd fd(memfd_create("message", MFD_CLOEXEC));
  FUZZ_CHECK(fd);
  FUZZ_CHECK(::write(fd.get(), message.data(), message.size()) == static_cast<ssize_t>(message.size()));
  return fd;
}

bool verifies(const MinisignSignature& signature, std::string_view message, size_t piece) {
  auto verifier = MinisignVerifier::create(development_key(), signature);
  FUZZ_CHECK(verifier.ok());
  for (size_t at = 0; at < message.size(); at += piece) {
    const std::string_view chunk = message.substr(at, piece);
    verifier->update(std::as_bytes(std::span(chunk.data(), chunk.size())));
  }
  const UniqueFd fd = file_holding(message);
  const bool valid = verifier->finish(fd.get()).ok();
  FUZZ_CHECK(!verifier->finish(fd.get()).ok());
  return valid;
}

void check_signature(std::string_view base64_text, std::string_view message, size_t piece) {
  auto signature = decode_minisign_signature(base64_text);
  if (!signature) return;
  // Another key is refused before anything is checked.
  MinisignPublicKey other = development_key();
  other.key_id[0] ^= 1;
  if (signature->key_id == other.key_id) return;
  FUZZ_CHECK(!MinisignVerifier::create(other, *signature).ok());

  signature->key_id = development_key().key_id;
  const bool valid = verifies(*signature, message, piece);
  FUZZ_CHECK(verifies(*signature, message, message.size() + 1) == valid);
  if (valid) FUZZ_CHECK(!verifies(*signature, std::string(message) + "x", piece));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(sodium_init() >= 0);
  development_key();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::fields(data, size, 3);
  const size_t piece = f[2].empty() ? 1 : static_cast<unsigned char>(f[2][0]) + 1;
  for (const std::string& text : {base64(f[0]), std::string(f[0])}) {
    (void)decode_minisign_public_key(text);
    check_signature(text, f[1], piece);
  }
  return 0;
}
