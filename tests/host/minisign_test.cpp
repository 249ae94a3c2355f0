/*
 * Signs files with freshly made minisign keys and checks what the verifier answers, through the
 * one-call check of a whole file and through the streaming verifier. The fixture gives each test
 * two key pairs and two payloads; the tests pass the key and signature texts on as base64, altered
 * where a refusal is wanted. A streaming verifier is created from key and signature, fed the
 * chunks in file order, then finished once with an open descriptor. Refusals are compared by their
 * exact message, so rewording an error means changing it here too.
 */
#include "host/updater/minisign.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "host/base/unique_fd.hpp"
#include "minisign_fixture.hpp"

namespace veloran {
namespace {

using testing::base64;
using testing::join_lines;
using testing::MinisignTool;
using testing::SignAlgorithm;
using testing::split_lines;
using testing::with_algorithm;
using testing::with_line;

// Expected where key and signature decode well but do not fit the data. The constant after it is
// for texts of the wrong shape, so the message also tells at which stage a case was stopped.
const char kVerificationFailed[] = "The signature verification failed";
const char kInvalidEncoding[] = "Invalid encoding in minisign data";

// More than one 64 KiB read, and not a whole number of them.
std::string large_payload() {
  // 200929 bytes: three full 64 KiB blocks and a tail of 4321, so a reader that loses the short
  // tail hashes something else. Each byte depends on its index alone, which keeps the payload the
  // same in every run.
  std::string payload(3 * 64 * 1024 + 4321, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 2654435761u) >> 13);
  return payload;
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is then not run, so the bodies can use
    // `tool_` without a null check.
    if (!MinisignTool::available()) GTEST_SKIP() << "the `minisign` tool is not on PATH (Debian package minisign)";
    tool_ = std::make_unique<MinisignTool>();
    key_ = tool_->generate_key("release");
    other_key_ = tool_->generate_key("other");
    payload_ = tool_->write_file("veloran.AppImage", large_payload());
    other_payload_ = tool_->write_file("other.AppImage", "another release");
  }

  // `release` is both the default comment and the name of the default key. A test that wants the
  // other key has to spell out the comment first.
  std::string sign(const std::filesystem::path& file, SignAlgorithm algorithm, const std::string& comment = "release",
                   const std::string& key = "release") {
    return tool_->sign(key, file, algorithm, comment);
  }

  std::unique_ptr<MinisignTool> tool_;
  std::string key_, other_key_;
  std::filesystem::path payload_, other_payload_;
};

// Takes the LF off each line and puts CR LF in its place, so "a\nb\n" becomes "a\r\nb\r\n".
std::string with_crlf(const std::string& text) {
  std::string out;
  for (const std::string& line : split_lines(text)) out += line + "\r\n";
  return out;
}

const SignAlgorithm kAlgorithms[] = {SignAlgorithm::Prehashed, SignAlgorithm::Legacy};

std::string algorithm_name(SignAlgorithm algorithm) {
  return algorithm == SignAlgorithm::Prehashed ? "ED" : "legacy Ed";
}

// Two algorithms, two files and three forms make twelve checks. The empty file is there because it
// has no byte to hash and its signature must hold all the same.
TEST_F(Minisign, AcceptsBothAlgorithmsInTheFormsADeploymentCarries) {
  const auto empty = tool_->write_file("empty", "");
  for (SignAlgorithm algorithm : kAlgorithms) {
    for (const auto& file : {payload_, empty}) {
      const std::string signature = sign(file, algorithm);
      // White space may stand around the base64, and the text inside it may have CR LF line ends.
      // The last form changes the line ends before encoding, so the CRs sit inside the decoded
      // text and trimming the outer value cannot remove them.
      const std::pair<std::string, std::string> forms[] = {
          {base64(key_), base64(signature)},
          // A manifest value often ends with a line feed.
          {"  " + base64(key_) + "\n", base64(signature) + "\r\n"},
          {base64(with_crlf(key_)), base64(with_crlf(signature))},
      };
      for (const auto& [key, sig] : forms) {
        auto verified = verify_minisign_file(key, sig, file);
        // What follows `<<` is evaluated only when the check fails, so `error()` is not touched on
        // a success.
        EXPECT_TRUE(verified.ok()) << algorithm_name(algorithm) << " " << file << ": " << verified.error().message;
      }
    }
  }
}

TEST_F(Minisign, ReadsTheFilesFields) {
  // The tab is part of the comment and must come back as it was, while the `trusted comment: `
  // prefix of the file line must be gone from the decoded field.
  const std::string signature = sign(payload_, SignAlgorithm::Legacy, "timestamp:1\tfile:veloran.AppImage");
  auto decoded = decode_minisign_signature(base64(signature));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->algorithm, MinisignAlgorithm::Legacy);
  EXPECT_EQ(decoded->trusted_comment, "timestamp:1\tfile:veloran.AppImage");
  auto key = decode_minisign_public_key(base64(key_));
  ASSERT_TRUE(key.ok()) << key.error().message;
  // The id ties a signature to its key. It is equal here; with `other_key_` it differs, and the
  // verifier reports that in a message of its own.
  EXPECT_EQ(key->key_id, decoded->key_id);
  EXPECT_EQ(decode_minisign_signature(base64(sign(payload_, SignAlgorithm::Prehashed)))->algorithm,
            MinisignAlgorithm::Prehashed);
}

// Every way a key, a signature or the package can be wrong, and the text
// each one fails with.
TEST_F(Minisign, RefusesTamperedMismatchedAndGarbledInput) {
  // The loop at the end encodes the two texts itself. A non-empty override is passed on untouched
  // instead, for faults in the outer base64, which no file text could produce.
  struct Case {
    std::string name;
    std::string key;        // file text
    std::string signature;  // file text
    std::filesystem::path file;
    std::string message;
    std::string key_b64 = {}, signature_b64 = {};  // override the plain base64 of the texts
  };
  std::vector<Case> cases;
  std::string tampered = testing::read_file(payload_);
  // Flips the lowest bit of the byte at index 100464. The length stays the same, so only the
  // content can give the change away.
  tampered[tampered.size() / 2] ^= 0x01;
  const auto tampered_payload = tool_->write_file("tampered.AppImage", tampered);
  const auto shorter_payload = tool_->write_file("shorter.AppImage", tampered.substr(0, tampered.size() - 1));

  for (SignAlgorithm algorithm : kAlgorithms) {
    const std::string alg = algorithm_name(algorithm) + ": ";
    const std::string sig = sign(payload_, algorithm);
    const std::string other_sig = sign(other_payload_, algorithm, "another comment");
    const auto other_lines = split_lines(other_sig);
    const auto lines = split_lines(sig);
    const std::string relabelled = algorithm == SignAlgorithm::Prehashed ? "Ed" : "ED";
    cases.push_back({alg + "payload changed", key_, sig, tampered_payload, kVerificationFailed});
    cases.push_back({alg + "payload cut short", key_, sig, shorter_payload, kVerificationFailed});
    cases.push_back({alg + "signature of another file", key_, other_sig, payload_, kVerificationFailed});
    // Only the last letter differs from the signed comment `release`. The signature of the payload
    // still holds, so the global signature has to cause the refusal.
    cases.push_back({alg + "trusted comment changed", key_, with_line(sig, 2, "trusted comment: releasf"), payload_,
                     kVerificationFailed});
    cases.push_back({alg + "trusted comment spliced from another signature", key_,
                     join_lines({lines[0], lines[1], other_lines[2], other_lines[3]}), payload_, kVerificationFailed});
    cases.push_back({alg + "signature line spliced from another signature", key_,
                     join_lines({lines[0], other_lines[1], lines[2], lines[3]}), payload_, kVerificationFailed});
    // Key id and signature bytes stay as they are. One algorithm signs a hash of the file and the
    // other the file itself, so a swapped label makes the verifier check the wrong message.
    cases.push_back({alg + "algorithm relabelled", key_, with_algorithm(sig, 1, relabelled), payload_,
                     kVerificationFailed});
    cases.push_back({alg + "unknown algorithm", key_, with_algorithm(sig, 1, "Ex"), payload_,
                     "This signature algorithm is not supported by this implementation"});
    cases.push_back({alg + "signed with another key", key_, sign(payload_, algorithm, "release", "other"), payload_,
                     "The signature was created with a different key than the one provided"});
    cases.push_back({alg + "checked with another key", other_key_, sig, payload_,
                     "The signature was created with a different key than the one provided"});
  }

  const std::string sig = sign(payload_, SignAlgorithm::Prehashed);
  const auto lines = split_lines(sig);
  const auto key_lines = split_lines(key_);
  auto url_safe = [](std::string b64) {
    std::replace(b64.begin(), b64.end(), '+', '-');
    std::replace(b64.begin(), b64.end(), '/', '_');
    return b64;
  };
  // The shortened lines are cut at multiples of four characters, so they are still valid base64
  // and only their decoded length is wrong: 52 characters give 39 bytes where a key line holds 42,
  // 96 give 72 of 74, and 84 give 63 of 64. Cutting the outer base64 to 10 characters breaks its
  // padding instead, which is reported as bad base64.
  const std::vector<Case> garbled = {
      {"key algorithm relabelled", with_algorithm(key_, 1, "ED"), sig, payload_, "Unexpected signature algorithm"},
      {"key not base64", key_, sig, payload_, "The public key is not valid base64 (padded, standard alphabet)",
       "not base64!"},
      {"key URL-safe base64", key_, sig, payload_, "The public key is not valid base64 (padded, standard alphabet)",
       url_safe(base64(key_))},
      {"signature URL-safe base64", key_, sig, payload_,
       "The signature is not valid base64 (padded, standard alphabet)", "", url_safe(base64(sig))},
      {"signature base64 cut short", key_, sig, payload_,
       "The signature is not valid base64 (padded, standard alphabet)", "", base64(sig).substr(0, 10)},
      {"key not UTF-8", with_line(key_, 0, "untrusted comment: \xff\xfe"), sig, payload_,
       "The public key is not valid UTF-8 text"},
      {"signature not UTF-8", key_, with_line(sig, 0, "untrusted comment: caf\xe9"), payload_,
       "The signature is not valid UTF-8 text"},
      {"key with three lines", key_ + "extra\n", sig, payload_, kInvalidEncoding},
      {"key with one line", key_lines[1], sig, payload_, kInvalidEncoding},
      {"empty key", "", sig, payload_, kInvalidEncoding},
      {"signature with three lines", key_, join_lines({lines[0], lines[1], lines[2]}), payload_, kInvalidEncoding},
      {"signature with five lines", key_, sig + "trusted comment: more\n", payload_, kInvalidEncoding},
      {"key line cut short", with_line(key_, 1, key_lines[1].substr(0, 52)), sig, payload_, kInvalidEncoding},
      {"signature line cut short", key_, with_line(sig, 1, lines[1].substr(0, 96)), payload_, kInvalidEncoding},
      {"global signature cut short", key_, with_line(sig, 3, lines[3].substr(0, 84)), payload_, kInvalidEncoding},
      {"signature line not base64", key_, with_line(sig, 1, "!" + lines[1].substr(1)), payload_, kInvalidEncoding},
      {"trusted comment without its prefix", key_, with_line(sig, 2, "release"), payload_, kInvalidEncoding},
      {"signature without untrusted comment", key_, with_line(sig, 0, "signed"), payload_, kInvalidEncoding},
  };
  cases.insert(cases.end(), garbled.begin(), garbled.end());

  for (const Case& c : cases) {
    const std::string key = c.key_b64.empty() ? base64(c.key) : c.key_b64;
    const std::string signature = c.signature_b64.empty() ? base64(c.signature) : c.signature_b64;
    auto verified = verify_minisign_file(key, signature, c.file);
    // Leaves the test at the first case that verifies, because the next line reads an error that
    // would not exist.
    ASSERT_FALSE(verified.ok()) << c.name;
    EXPECT_EQ(verified.error().message, c.message) << c.name;
  }
}

// The facility feeds the verifier each downloaded chunk, then hands it the
// written file.
TEST_F(Minisign, StreamsChunksOfAnySize) {
  const std::string content = testing::read_file(payload_);
  for (SignAlgorithm algorithm : kAlgorithms) {
    const std::string signature = base64(sign(payload_, algorithm));
    // The 200929 bytes arrive as 201 updates with a last one of 929, as 13 with a last one of
    // 4321, or as a single one. `substr` stops at the end of the content, so the short last chunk
    // needs no special case.
    for (size_t chunk : {size_t{1000}, size_t{16 * 1024}, content.size()}) {
      auto verifier = MinisignVerifier::create(base64(key_), signature);
      ASSERT_TRUE(verifier.ok()) << verifier.error().message;
      for (size_t at = 0; at < content.size(); at += chunk) {
        const std::string_view piece = std::string_view(content).substr(at, chunk);
        verifier->update(std::as_bytes(std::span(piece.data(), piece.size())));
      }
      UniqueFd fd(::open(payload_.c_str(), O_RDONLY | O_CLOEXEC));
      auto verified = verifier->finish(fd.get());
      EXPECT_TRUE(verified.ok()) << algorithm_name(algorithm) << " in chunks of " << chunk << ": "
                                 << verified.error().message;
      // A verifier gives its verdict once. The second call is refused although the descriptor and
      // the streamed data are the same.
      auto again = verifier->finish(fd.get());
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error().message, "The signature check was already finished");
    }
  }
}

TEST_F(Minisign, AnotherKeyIsRefusedBeforeAnyDownload) {
  // `create` compares the key ids itself, so the refusal comes without a call to `update` or
  // `finish`.
  auto verifier = MinisignVerifier::create(base64(other_key_), base64(sign(payload_, SignAlgorithm::Prehashed)));
  ASSERT_FALSE(verifier.ok());
  EXPECT_EQ(verifier.error().message, "The signature was created with a different key than the one provided");
}

TEST_F(Minisign, TheHashIsOfWhatWasStreamed) {
  auto verifier = MinisignVerifier::create(base64(key_), base64(sign(payload_, SignAlgorithm::Prehashed)));
  ASSERT_TRUE(verifier.ok());
  const std::string content = testing::read_file(payload_);
  // Streams 200928 bytes and leaves out the last one, while the descriptor below names the whole
  // file. For a prehashed signature the streamed bytes decide, so a complete file on disk does not
  // make up for a missed one.
  verifier->update(std::as_bytes(std::span(content.data(), content.size() - 1)));
  UniqueFd fd(::open(payload_.c_str(), O_RDONLY | O_CLOEXEC));
  auto verified = verifier->finish(fd.get());
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().message, kVerificationFailed);
}

TEST_F(Minisign, AMissingFileFailsWithTheSystemsMessage) {
  const std::string missing = (tool_->dir() / "missing.AppImage").string();
  // Key and signature are good, so opening the file is the step that fails.
  auto verified = verify_minisign_file(base64(key_), base64(sign(payload_, SignAlgorithm::Prehashed)), missing);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().message, "Could not open `" + missing + "`: No such file or directory");
}

}  // namespace
}  // namespace veloran
