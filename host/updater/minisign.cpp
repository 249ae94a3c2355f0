/*
 * Decodes minisign public keys and signatures from base64 text and checks a file against them with
 * libsodium. A `MinisignVerifier` is created from both, fed the file through `update`, and asked
 * for the verdict once by `finish`. For a prehashed signature the chunks build up a BLAKE2b hash
 * in `hash_`, and the digest is verified; for a legacy one the chunks are ignored and `finish`
 * maps the file itself. Both paths then verify a second signature that covers the trusted comment.
 * `verify_minisign_file` runs this sequence for a path.
 */
#include "host/updater/minisign.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "host/base/unique_fd.hpp"

namespace veloran {
namespace {

// Which failure gets which text: anything malformed inside the file text
// (line count, prefixes, inner base64, lengths) is an encoding error; a key
// whose algorithm is not "Ed" is unexpected; a signature with an algorithm
// other than "ED"/"Ed" is unsupported; a relabelled one simply fails.
const char kInvalidEncoding[] = "Invalid encoding in minisign data";
const char kVerificationFailed[] = "The signature verification failed";
const char kUnexpectedAlgorithm[] = "Unexpected signature algorithm";
const char kOtherKey[] = "The signature was created with a different key than the one provided";
const char kUnsupportedAlgorithm[] = "This signature algorithm is not supported by this implementation";

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kReadChunk = 64 * 1024;

// `sodium_init` answers 1 when the library is already set up, so repeated calls from the entry
// points succeed.
Result<void> ensure_sodium() {
  if (sodium_init() < 0) return make_error("The signature library could not be initialised");
  return {};
}

std::string_view trim(std::string_view s) {
  const char* space = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Strict standard base64 straight into a buffer of exactly the expected size.
bool decode_base64_exact(std::string_view b64, unsigned char* out, size_t size) {
  size_t length = 0;
  // With no end pointer given, libsodium fails on text left over or too long for the buffer.
  // Shorter data still decodes, so `length` must be compared as well.
  return sodium_base642bin(out, size, b64.data(), b64.size(), nullptr, &length, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         length == size;
}

// The outer layer: base64 of UTF-8 file text, split into exactly `count`
// lines with LF or CRLF ends.
Result<std::vector<std::string>> decode_file_lines(std::string_view base64_text, const char* what, size_t count) {
  const std::string_view b64 = trim(base64_text);
  // Four characters give at most three bytes, so 8 characters need room for 6; padding makes the
  // real length smaller, hence the `resize` after decoding.
  std::string text(b64.size() / 4 * 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), b64.data(), b64.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return make_error(std::string("The ") + what + " is not valid base64 (padded, standard alphabet)");
  }
  text.resize(length);
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
    return make_error(std::string("The ") + what + " is not valid UTF-8 text");
  }
  std::vector<std::string> lines;
  std::string_view rest = trim(text);
  // Splitting stops one line past `count`, which is enough to prove the text too long without
  // walking the rest of it.
  while (!rest.empty() && lines.size() <= count) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (lines.size() != count || !rest.empty()) return make_error(kInvalidEncoding);
  return lines;
}

// Owns a read-only mapping of a whole file. Copying is deleted so that the region is unmapped
// once.
class MappedFile {
 public:
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (size_ > 0) munmap(data_, size_);
  }

  static Result<std::unique_ptr<MappedFile>> open(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return failure();
    const size_t size = static_cast<size_t>(st.st_size);
    // `mmap` refuses a length of 0, so an empty file is held as a null pointer with size 0, and
    // the destructor skips `munmap`.
    if (size == 0) return std::unique_ptr<MappedFile>(new MappedFile(nullptr, 0));
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return failure();
    madvise(data, size, MADV_SEQUENTIAL);
    return std::unique_ptr<MappedFile>(new MappedFile(data, size));
  }

  const unsigned char* data() const { return static_cast<const unsigned char*>(data_); }
  size_t size() const { return size_; }

 private:
  MappedFile(void* data, size_t size) : data_(data), size_(size) {}
  // Reads `errno`, so it must run directly after the call that failed.
  static Error failure() { return make_error(std::string("Could not map the file to verify: ") + g_strerror(errno)); }

  void* data_;
  size_t size_;
};

}  // namespace

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text) {
  if (auto ready = ensure_sodium(); !ready) return ready.error();
  auto lines = decode_file_lines(base64_text, "public key", 2);
  if (!lines) return lines.error();
  // Layout: 2 bytes of algorithm, 8 of key id, then the 32-byte key, 42 in all; hence the copies
  // from offsets 2 and 10.
  std::array<unsigned char, 2 + 8 + crypto_sign_PUBLICKEYBYTES> raw;
  if (!(*lines)[0].starts_with(kUntrustedPrefix) || !decode_base64_exact((*lines)[1], raw.data(), raw.size())) {
    return make_error(kInvalidEncoding);
  }
  if (raw[0] != 'E' || raw[1] != 'd') return make_error(kUnexpectedAlgorithm);
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw.data() + 10, key.key.size());
  return key;
}

Result<MinisignSignature> decode_minisign_signature(std::string_view base64_text) {
  if (auto ready = ensure_sodium(); !ready) return ready.error();
  auto lines = decode_file_lines(base64_text, "signature", 4);
  if (!lines) return lines.error();
  const std::vector<std::string>& l = *lines;
  // The same layout as the key, but ending in a 64-byte signature: 2 + 8 + 64 = 74 bytes.
  std::array<unsigned char, 2 + 8 + crypto_sign_BYTES> raw;
  MinisignSignature signature;
  if (!l[0].starts_with(kUntrustedPrefix) || !decode_base64_exact(l[1], raw.data(), raw.size()) ||
      !l[2].starts_with(kTrustedPrefix) ||
      !decode_base64_exact(l[3], signature.global_signature.data(), signature.global_signature.size())) {
    return make_error(kInvalidEncoding);
  }
  // The case of the second letter decides: `ED` signs a hash of the file, `Ed` the file's own
  // bytes.
  if (raw[0] == 'E' && raw[1] == 'D') {
    signature.algorithm = MinisignAlgorithm::Prehashed;
  } else if (raw[0] == 'E' && raw[1] == 'd') {
    signature.algorithm = MinisignAlgorithm::Legacy;
  } else {
    return make_error(kUnsupportedAlgorithm);
  }
  std::memcpy(signature.key_id.data(), raw.data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), raw.data() + 10, signature.signature.size());
  // The prefix is removed because the global signature covers the comment text alone, after the
  // signature bytes.
  signature.trusted_comment = l[2].substr(kTrustedPrefix.size());
  return signature;
}

Result<MinisignVerifier> MinisignVerifier::create(std::string_view public_key_base64,
                                                  std::string_view signature_base64) {
  auto key = decode_minisign_public_key(public_key_base64);
  if (!key) return key.error();
  auto signature = decode_minisign_signature(signature_base64);
  if (!signature) return signature.error();
  return create(*key, std::move(*signature));
}

Result<MinisignVerifier> MinisignVerifier::create(const MinisignPublicKey& key, MinisignSignature signature) {
  if (auto ready = ensure_sodium(); !ready) return ready.error();
  // The key id is compared before any cryptography, so a package signed
  // with another key is refused before it is downloaded.
  if (key.key_id != signature.key_id) return make_error(kOtherKey);
  return MinisignVerifier(key, std::move(signature));
}

MinisignVerifier::MinisignVerifier(const MinisignPublicKey& key, MinisignSignature signature)
    : key_(key), signature_(std::move(signature)) {
  // Initialised without a key for 64 bytes of output; the length given to
  // `crypto_generichash_final` must match.
  crypto_generichash_init(&hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Chunks must arrive in file order from the first byte, but where they are split makes no
// difference. Calls after `finish` are ignored, since the state is spent.
void MinisignVerifier::update(std::span<const std::byte> chunk) {
  if (finished_ || signature_.algorithm != MinisignAlgorithm::Prehashed) return;
  crypto_generichash_update(&hash_, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
}

Result<void> MinisignVerifier::finish(int fd) {
  // The hash state is spent by the first call; checking it again would
  // read a hash that was never computed.
  if (finished_) return make_error("The signature check was already finished");
  // Set before the checks, so a failed check also uses up the verifier.
  finished_ = true;
  bool valid = false;
  if (signature_.algorithm == MinisignAlgorithm::Prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash_final(&hash_, digest.data(), digest.size());
    valid = crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(),
                                        key_.key.data()) == 0;
  } else {
    // The file must be completely written by now. The mapping starts at byte 0 whatever the
    // descriptor's position.
    auto file = MappedFile::open(fd);
    if (!file) return file.error();
    valid = crypto_sign_verify_detached(signature_.signature.data(), (*file)->data(), (*file)->size(),
                                        key_.key.data()) == 0;
  }
  if (!valid) return make_error(kVerificationFailed);

  // The signed message is the 64 signature bytes followed by the comment, which ties the comment
  // to this signature: a comment of 20 bytes gives a message of 84.
  std::vector<unsigned char> global(signature_.signature.begin(), signature_.signature.end());
  global.insert(global.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  if (crypto_sign_verify_detached(signature_.global_signature.data(), global.data(), global.size(),
                                  key_.key.data()) != 0) {
    return make_error(kVerificationFailed);
  }
  return {};
}

Result<void> verify_minisign_file(std::string_view public_key_base64, std::string_view signature_base64,
                                  const std::string& path) {
  // Key and signature are decoded and their ids compared before the file is opened, so bad input
  // costs no file access.
  auto verifier = MinisignVerifier::create(public_key_base64, signature_base64);
  if (!verifier) return verifier.error();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return make_error("Could not open `" + path + "`: " + g_strerror(errno));
  // Only the prehashed algorithm reads the file here; the legacy one maps it.
  std::vector<std::byte> buffer(kReadChunk);
  // The algorithm does not change, so a prehashed run ends at end of file or on an error; a legacy
  // one skips the loop.
  while (verifier->algorithm() == MinisignAlgorithm::Prehashed) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error("Could not read `" + path + "`: " + g_strerror(errno));
    if (n == 0) break;
    verifier->update(std::span(buffer.data(), static_cast<size_t>(n)));
  }
  return verifier->finish(fd.get());
}

}  // namespace veloran
