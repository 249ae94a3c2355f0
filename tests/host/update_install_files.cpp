/*
 * Gives the install tests real things to work on: a scratch directory, files with chosen modes,
 * archives built in memory and child processes run to their end. A TempTree owns the directory,
 * and the paths joined from it go to the other helpers. A tar_gz result is a plain byte string, so
 * write_file can put it on disk like other content. Failed checks here are non-fatal: they mark
 * the test as failed, but the helper carries on and returns.
 */
#include "update_install_files.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

extern char** environ;

namespace veloran::test {

TempTree::TempTree() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X characters in place,
  // hence the writable, NUL-terminated copy below.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/veloran-install-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = buffer.data();
}

TempTree::~TempTree() {
  // With an error_code, remove_all reports a filesystem error there rather than throwing out of
  // the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The inner block closes the stream before chmod, so the bytes are flushed and a program written
// here can be run at once; Linux refuses to execute a file still open for writing. An existing
// file is replaced.
void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
  }
  EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators keep whitespace and NUL bytes. A file that cannot be opened reads as
  // an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t file_mode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  // Drops the file type but keeps the set-ID and sticky bits: 0100644 becomes 0644.
  return info.st_mode & 07777;
}

bool exists(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a symlink whose target is gone still exists here.
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened gives an empty list. Iteration order is unspecified, so the
  // names are sorted for comparison.
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void make_dir(const std::string& path) { EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn. argv must hold at least the program
  // name.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // An exit with 1 gives 1, while death by a signal gives -1, the same as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tar_gz(const std::vector<TarEntry>& entries) {
  std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
  archive* a = writer.get();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // libarchive writes into this fixed buffer and fails once it is full, so there is 1 MiB for
  // headers and padding plus twice the content: a single 3-byte file gets 1048582 bytes.
  size_t capacity = 1 << 20;
  for (const auto& item : entries) capacity += item.data.size() * 2;
  std::vector<char> buffer(capacity);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const auto& item : entries) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_perm(entry.get(), 0755);
    // Directories and links carry no body; the file case replaces this size.
    archive_entry_set_size(entry.get(), 0);
    switch (item.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
        break;
      case TarEntry::Kind::dir:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.data.c_str());
        break;
      case TarEntry::Kind::hardlink:
        // In libarchive a hard link is an entry with a link target set, not a file type of its
        // own.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.data.c_str());
        break;
    }
    EXPECT_EQ(archive_write_header(a, entry.get()), ARCHIVE_OK) << archive_error_string(a);
    if (item.kind == TarEntry::Kind::file) {
      EXPECT_EQ(archive_write_data(a, item.data.data(), item.data.size()), static_cast<la_ssize_t>(item.data.size()));
    }
  }
  // Closing flushes the last tar blocks and the gzip trailer, so `used` is final only after this
  // call.
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  return std::string(buffer.data(), used);
}

}  // namespace veloran::test
