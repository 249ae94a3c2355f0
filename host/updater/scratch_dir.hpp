#pragma once

#include <string>

#include "host/base/result.hpp"

namespace veloran {

// A private directory made with mkdtemp, removed with everything in it when
// the object dies.
class ScratchDir {
 public:
  // A new directory "veloran-update-XXXXXX" inside `parent`, mode 0700; on
  // a file system without modes of its own (FAT), whatever the mount gives,
  // as long as only this user may write in it.
  static Result<ScratchDir> create_in(const std::string& parent);

  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir& operator=(ScratchDir&& other) noexcept;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::string& path() const { return path_; }

 private:
  explicit ScratchDir(std::string path) : path_(std::move(path)) {}

  std::string path_;
};

// Removes a directory tree; a missing one is not an error.
void remove_tree(const std::string& path);

}  // namespace veloran
