#pragma once
// Real files for the install tests: temporary trees, file contents and modes,
// gzip-compressed tar archives, and programs run to their end.

#include <sys/types.h>

#include <string>
#include <vector>

namespace veloran::test {

// A directory under the system temporary directory, removed with
// everything in it at the end of the test.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);
std::string read_file(const std::string& path);
mode_t file_mode(const std::string& path);  // permission bits only
bool exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);
void make_dir(const std::string& path);

// Runs a program to its end; its exit status, or -1 when it did not exit
// normally.
int run(const std::vector<std::string>& argv);

// Two small real programs that tell apart by their exit status.
inline const char* kOldProgram = "/bin/true";   // exits 0
inline const char* kNewProgram = "/bin/false";  // exits 1

struct TarEntry {
  enum class Kind { file, dir, symlink, hardlink };
  Kind kind;
  std::string name;
  std::string data;  // a file's content, or the target of a link
};

// A gzip-compressed tar archive holding `entries` in order, made with
// libarchive.
std::string tar_gz(const std::vector<TarEntry>& entries);

}  // namespace veloran::test
