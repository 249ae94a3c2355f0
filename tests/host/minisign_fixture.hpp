#pragma once
// Keys and signatures made by the real `minisign` tool in a private
// temporary directory, and the small text edits the tests tamper with.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veloran::testing {

enum class SignAlgorithm { Prehashed, Legacy };

class MinisignTool {
 public:
  static bool available();

  MinisignTool();
  ~MinisignTool();
  MinisignTool(const MinisignTool&) = delete;
  MinisignTool& operator=(const MinisignTool&) = delete;

  // A new key pair named `name`; answers the public key file text.
  std::string generate_key(const std::string& name);
  // Signs `file` with the key `name`; answers the signature file text.
  std::string sign(const std::string& key_name, const std::filesystem::path& file, SignAlgorithm algorithm,
                   const std::string& trusted_comment);
  std::filesystem::path write_file(const std::string& name, std::string_view content);
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

std::string read_file(const std::filesystem::path& path);
std::string base64(std::string_view text);

// Lines of a file text without their LF; `join_lines` puts LF after each.
std::vector<std::string> split_lines(std::string_view text);
std::string join_lines(const std::vector<std::string>& lines);
std::string with_line(std::string_view text, size_t index, const std::string& line);
// Rewrites the first two bytes (the algorithm) of the base64 line `index`.
std::string with_algorithm(std::string_view text, size_t index, std::string_view algorithm);

}  // namespace veloran::testing
