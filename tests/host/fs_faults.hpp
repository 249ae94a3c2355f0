#pragma once
// File-system answers that this machine's own file systems never give, for
// the install tests: this test program's link, chmod and fsync stand in
// front of the C library's (link-time interposition), so the code under
// test needs no hook of its own. Each fault lasts while its object lives.

namespace veloran::test {

// fsync of a directory fails with EIO (a folder that cannot be synced once
// a file was renamed into it).
class FailingDirectorySync {
 public:
  FailingDirectorySync();
  ~FailingDirectorySync();
  FailingDirectorySync(const FailingDirectorySync&) = delete;
  FailingDirectorySync& operator=(const FailingDirectorySync&) = delete;
};

// link and chmod fail with EPERM, as on FAT and exFAT (no hard links, no
// modes of their own), for machines that cannot mount such a file system.
class NoLinksNoModes {
 public:
  NoLinksNoModes();
  ~NoLinksNoModes();
  NoLinksNoModes(const NoLinksNoModes&) = delete;
  NoLinksNoModes& operator=(const NoLinksNoModes&) = delete;
};

}  // namespace veloran::test
