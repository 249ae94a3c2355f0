/*
 * Makes real minisign keys and signatures for tests by running the minisign program, and offers
 * helpers that alter the resulting text. Keys, signed files and signatures share one temporary
 * directory, which lives as long as the MinisignTool object. A test calls generate_key before sign
 * with the same name, since sign finds the secret key by that name.
 */
#include "minisign_fixture.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/base/glib_ptr.hpp"

namespace veloran::testing {
namespace {

// Runs a command and waits for it. A failed ASSERT leaves only this function, so the caller goes
// on and read_file gives an empty string if no output was written.
void run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  GCharPtr out, err;
  GErrorPtr error;
  int status = 0;
  const bool spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                    out_ptr(out), out_ptr(err), &status, out_ptr(error));
  ASSERT_TRUE(spawned) << error->message;
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << args[0] << " " << args[1] << ": " << err.get();
}

}  // namespace

bool MinisignTool::available() { return GCharPtr(g_find_program_in_path("minisign")) != nullptr; }

MinisignTool::MinisignTool() {
  GErrorPtr error;
  GCharPtr dir(g_dir_make_tmp("minisign-test-XXXXXX", out_ptr(error)));
  // ASSERT macros cannot be used in a constructor. On failure dir_ stays empty, and the destructor
  // then removes nothing.
  EXPECT_TRUE(dir) << error->message;
  if (dir) dir_ = dir.get();
}

MinisignTool::~MinisignTool() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string MinisignTool::generate_key(const std::string& name) {
  const std::string pub = dir_ / (name + ".pub"), key = dir_ / (name + ".key");
  // -W makes a key without a password, so minisign does not stop to ask for one.
  run({"minisign", "-G", "-W", "-p", pub, "-s", key});
  // The comment is free text outside the signed data; these characters make
  // the base64 of the file hold both "+" and "/", so URL-safe base64 differs.
  return with_line(read_file(pub), 0, "untrusted comment: " + name + " key >>>>>?????");
}

std::string MinisignTool::sign(const std::string& key_name, const std::filesystem::path& file, SignAlgorithm algorithm,
                               const std::string& trusted_comment) {
  // Key and algorithm are part of the name, so signatures of one file do not overwrite each other:
  // app.bin signed by main in legacy form gives app.bin.main.legacy.
  const std::string sig = file.string() + "." + key_name + (algorithm == SignAlgorithm::Legacy ? ".legacy" : "");
  std::vector<std::string> args = {"minisign", "-S", "-s", dir_ / (key_name + ".key"), "-m", file, "-x", sig,
                                   "-c", "signed >>>>>?????", "-t", trusted_comment};
  if (algorithm == SignAlgorithm::Legacy) args.push_back("-l");
  run(args);
  return read_file(sig);
}

std::filesystem::path MinisignTool::write_file(const std::string& name, std::string_view content) {
  const std::filesystem::path path = dir_ / name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string base64(std::string_view text) {
  return GCharPtr(g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size())).get();
}

// A final line feed adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives a, an
// empty string and b.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Ends every line with a line feed, so text that lacked the last one gains it after a split and
// join.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// at() throws std::out_of_range when the text has no line with that index, which counts from zero.
std::string with_line(std::string_view text, size_t index, const std::string& line) {
  std::vector<std::string> lines = split_lines(text);
  lines.at(index) = line;
  return join_lines(lines);
}

// Swaps the two-byte algorithm mark at the start of a base64 line and leaves the bytes after it
// alone. The algorithm must be two bytes long, or the rest would shift.
std::string with_algorithm(std::string_view text, size_t index, std::string_view algorithm) {
  const std::string line = split_lines(text).at(index);
  gsize size = 0;
  GCharPtr raw(reinterpret_cast<char*>(g_base64_decode(line.c_str(), &size)));
  // The decoded data may hold zero bytes, so its length has to come from size.
  std::string bytes(raw.get(), size);
  bytes.replace(0, 2, algorithm);
  return with_line(text, index, base64(bytes));
}

}  // namespace veloran::testing
