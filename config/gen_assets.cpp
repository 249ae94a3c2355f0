// Build-time generator.
//   gen_assets table DIR OUT.cpp      every file below DIR, brotli-compressed, as the page asset table
//   gen_assets blob NAME FILE OUT.cpp one file's raw bytes as `extern const std::span<const uint8_t> NAME`

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(8) const uint8_t " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

// Keys are escaped for a C++ string literal.
std::string string_literal(const std::string& key) {
  std::string q = "\"";
  for (char c : key) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

void write_if_changed(const fs::path& path, const std::string& text) {
  if (fs::exists(path) && read_file(path) == text) return;
  std::ofstream(path, std::ios::binary) << text;
}

int generate_table(const fs::path& dir, const fs::path& out_path) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // Appended rather than `"/" + …`, which GCC 12 at -O3 wrongly reports
    // as an overlapping copy (-Wrestrict).
    std::string key = "/";
    key += fs::relative(entry.path(), dir).generic_string();
    files.emplace_back(std::move(key), entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "gen_assets: no files in " << dir << "\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Generated from the page build. Do not edit.\n"
         "#include \"config/page_asset_table.hpp\"\n\nnamespace veloran {\nnamespace {\n\n";
  std::vector<size_t> sizes;
  std::vector<size_t> compressed_sizes;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string data = read_file(files[i].second);
    const std::string packed = compress(data);
    sizes.push_back(data.size());
    compressed_sizes.push_back(packed.size());
    write_bytes(out, "asset_" + std::to_string(i), packed);
  }
  out << "\nconstexpr PageAsset kAssets[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "    {" << string_literal(files[i].first) << ", asset_" << i << ", " << compressed_sizes[i] << ", "
        << sizes[i] << "},\n";
  }
  out << "};\n\n}  // namespace\n\nconst PageAssetTable& page_asset_table() {\n"
         "  static constexpr PageAssetTable table{kAssets};\n  return table;\n}\n\n}  // namespace veloran\n";
  write_if_changed(out_path, out.str());
  return 0;
}

int generate_blob(const std::string& name, const fs::path& file, const fs::path& out_path) {
  std::ostringstream out;
  out << "// Generated from " << file.filename().string() << ". Do not edit.\n"
      << "#include <cstdint>\n#include <span>\n\nnamespace veloran {\nnamespace {\n";
  write_bytes(out, "bytes", read_file(file));
  out << "}  // namespace\n\nextern const std::span<const uint8_t> " << name << ";\n"
      << "const std::span<const uint8_t> " << name << "{bytes};\n\n}  // namespace veloran\n";
  write_if_changed(out_path, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "table") return generate_table(args[1], args[2]);
    if (args.size() == 4 && args[0] == "blob") return generate_blob(args[1], args[2], args[3]);
  } catch (const std::exception& e) {
    std::cerr << "gen_assets: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: gen_assets table DIR OUT.cpp | gen_assets blob NAME FILE OUT.cpp\n";
  return 2;
}
