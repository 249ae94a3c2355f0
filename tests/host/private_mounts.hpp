#pragma once
// File systems of a test's own: a test program enters a private mount
// namespace in its main, and mounts there are seen by nobody else and go
// when it exits.

#include <string>

namespace veloran::test {

// As root a mount namespace is enough; otherwise a user namespace in which
// this user is root gives one too. False where neither can be had.
bool enter_private_mount_namespace();

// A mount that is taken away again before its directory is removed.
class ScopedMount {
 public:
  ScopedMount(const std::string& source, const std::string& dir, const char* type, unsigned long flags,
              const char* options);
  ~ScopedMount();
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A tmpfs of `size` ("64k", "1m") at `dir`.
ScopedMount tmpfs_at(const std::string& dir, const char* size);

}  // namespace veloran::test
