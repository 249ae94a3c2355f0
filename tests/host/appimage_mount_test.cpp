// The AppImage on a file system of its own: a tmpfs or a bind mount that
// this test process mounts in a private mount namespace (entered in main),
// so nothing is visible outside and everything goes when it exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/updater/appimage_replace.hpp"
#include "host/updater/appimage_scratch.hpp"
#include "tests/host/private_mounts.hpp"
#include "update_install_files.hpp"

namespace veloran {
namespace {

bool g_private_mounts = false;
using test::ScopedMount;
using test::tmpfs_at;

// A FAT file system: an image made by mkfs.vfat, loop-mounted by mount(8)
// inside this process's private mount namespace. Loop devices need root
// outside any user namespace and vfat in the kernel; elsewhere `unavailable`
// says why not.
class FatMount {
 public:
  FatMount(const std::string& image, const std::string& dir) : dir_(dir) {
    const char* mkfs = nullptr;
    for (const char* path : {"/usr/sbin/mkfs.vfat", "/sbin/mkfs.vfat"}) {
      if (access(path, X_OK) == 0) mkfs = path;
    }
    if (!mkfs) {
      unavailable = "mkfs.vfat (dosfstools) is not installed";
      return;
    }
    test::make_dir(dir);
    if (test::run({mkfs, "-C", image, "8192"}) != 0) {
      unavailable = "mkfs.vfat could not make " + image;
      return;
    }
    mounted_ = test::run({"mount", "-t", "vfat", "-o", "loop", image, dir}) == 0;
    if (!mounted_) unavailable = "a FAT image cannot be loop-mounted here (that needs root and vfat in the kernel)";
  }
  ~FatMount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;

  std::string unavailable;  // empty once mounted

 private:
  std::string dir_;
  bool mounted_ = false;
};

class AppImageMount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_private_mounts) GTEST_SKIP() << "no private mount namespace here";
    old_content = test::read_file(test::kOldProgram);
    new_content = test::read_file(test::kNewProgram);
    // Both directories lie on the tree's own file system, so they suit a target in the tree and
    // not one on a tmpfs mounted below it.
    test::make_dir(tree / "a");
    test::make_dir(tree / "b");
  }

  // Content, mode and a real run together show that the file is intact. The old program exits with
  // 0 and the new one with 1, so the exit code tells which is installed.
  void expect_old_at(const std::string& target) const {
    EXPECT_EQ(test::read_file(target), old_content);
    EXPECT_EQ(test::file_mode(target), 0755u);
    EXPECT_EQ(test::run({target}), 0);
  }

  test::TempTree tree;
  std::string old_content, new_content;
};

TEST_F(AppImageMount, NoCandidateOnTheAppImagesFileSystemLeavesItUntouched) {
  auto small = tmpfs_at(tree / "usb", "16m");
  std::string target = tree / "usb/Veloran.AppImage";
  test::write_file(target, old_content, 0755);

  auto scratch = find_appimage_scratch(target, {tree / "a", tree / "b"});

  ASSERT_FALSE(scratch.ok());
  EXPECT_EQ(scratch.error().message, "temp directory is not on the same mount point as the AppImage");
  expect_old_at(target);
  EXPECT_EQ(test::list_dir(tree / "usb"), std::vector<std::string>{"Veloran.AppImage"});
  // The directories tried on the other file system were removed again.
  EXPECT_TRUE(test::list_dir(tree / "a").empty());
  EXPECT_TRUE(test::list_dir(tree / "b").empty());
}

// A bind mount keeps the device number, but rename across it fails.
TEST_F(AppImageMount, ABindMountOfTheSameDeviceIsAnotherMount) {
  test::make_dir(tree / "real");
  auto bound = ScopedMount(tree / "real", tree / "bound", nullptr, MS_BIND, nullptr);
  std::string target = tree / "bound/Veloran.AppImage";
  test::write_file(target, old_content, 0755);
  // Equal device numbers show that comparing st_dev could not tell the two places apart, so the
  // refusal below has to come from a finer check.
  struct stat target_info {}, candidate_info {};
  ASSERT_EQ(stat(target.c_str(), &target_info), 0);
  ASSERT_EQ(stat((tree / "real").c_str(), &candidate_info), 0);
  ASSERT_EQ(target_info.st_dev, candidate_info.st_dev);

  auto scratch = find_appimage_scratch(target, {tree / "real"});

  ASSERT_FALSE(scratch.ok());
  EXPECT_EQ(scratch.error().message, "temp directory is not on the same mount point as the AppImage");
  // Both paths show the same directory, so the AppImage written through the bind mount is listed
  // here too, and it is alone: no scratch directory stayed behind.
  EXPECT_EQ(test::list_dir(tree / "real"), std::vector<std::string>{"Veloran.AppImage"});
}

TEST_F(AppImageMount, ACandidateOnAnotherFileSystemIsPassedOver) {
  auto elsewhere = tmpfs_at(tree / "elsewhere", "16m");
  std::string target = tree / "a/Veloran.AppImage";
  test::write_file(target, old_content, 0755);

  // The tmpfs comes first in the list and has to be skipped for the second candidate, which shares
  // the target's file system.
  auto scratch = find_appimage_scratch(target, {tree / "elsewhere", tree / "b"});

  ASSERT_TRUE(scratch.ok()) << scratch.error().message;
  EXPECT_EQ(std::filesystem::path(scratch->path()).parent_path(), tree / "b");
  EXPECT_TRUE(test::list_dir(tree / "elsewhere").empty());
  // Here the payload is the bare program; the full-disk test hands over a tar.gz instead.
  test::write_file(scratch->payload_path(), new_content);
  ASSERT_TRUE(install_appimage(*scratch, target).ok());
  EXPECT_EQ(test::run({target}), 1);
}

// FAT has no hard links and no modes of its own (chmod of the scratch folder
// fails): the update still goes through, by the rename alone.
TEST_F(AppImageMount, AnAppImageOnFatIsReplaced) {
  FatMount fat(tree / "fat.img", tree / "stick");
  if (!fat.unavailable.empty()) GTEST_SKIP() << fat.unavailable;
  const std::string target = tree / "stick/Veloran.AppImage";
  struct Case {
    const char* name;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {"the AppImage itself", new_content},
      {"in a gzip-compressed tar", test::tar_gz({{test::TarEntry::Kind::file, "Veloran.AppImage", new_content}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(target, old_content, 0755);
    const mode_t mode = test::file_mode(target);
    auto scratch = find_appimage_scratch(target, {tree / "a", tree / "stick"});
    ASSERT_TRUE(scratch.ok()) << scratch.error().message;
    EXPECT_EQ(std::filesystem::path(scratch->path()).parent_path(), tree / "stick");
    // FAT refuses a mode other than the mount's (0755 here).
    test::write_file(scratch->payload_path(), c.payload, mode);

    auto installed = install_appimage(*scratch, target);

    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(test::read_file(target), new_content);
    EXPECT_EQ(test::file_mode(target), mode);
    EXPECT_EQ(test::run({target}), 1);
    EXPECT_EQ(test::list_dir(tree / "stick"), std::vector<std::string>{"Veloran.AppImage"});
  }
}

// A folder on the AppImage's own file system that cannot take the scratch
// folder is named with the reason, not taken for another mount.
TEST_F(AppImageMount, WhyTheAppImagesOwnFolderCouldNotServeIsSaid) {
  auto own = tmpfs_at(tree / "ro", "16m");
  const std::string target = tree / "ro/Veloran.AppImage";
  test::write_file(target, old_content, 0755);
  ASSERT_EQ(mount(nullptr, (tree / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);

  auto scratch = find_appimage_scratch(target, {tree / "a", tree / "ro"});

  ASSERT_FALSE(scratch.ok());
  EXPECT_EQ(scratch.error().message, "cannot make a private folder in " + (tree / "ro") + ": Read-only file system");
  expect_old_at(target);
}

TEST_F(AppImageMount, AFullDiskFailsTheInstallAndKeepsTheOldFile) {
  auto small = tmpfs_at(tree / "small", "1m");
  std::string target = tree / "small/Veloran.AppImage";
  test::write_file(target, old_content, 0755);
  {
    // The scratch lives in this inner block so that it is gone before the directory is listed at
    // the end. The first candidate is on another file system, which leaves the one on the small
    // disk.
    auto scratch = find_appimage_scratch(target, {tree / "a", tree / "small"});
    ASSERT_TRUE(scratch.ok()) << scratch.error().message;
    // Compresses to a few kilobytes, unpacks to more than the disk holds.
    std::string big = new_content + std::string(2 << 20, '\0');
    // The zeros alone are 2 << 20 bytes, 2 MiB, against a tmpfs of 1 MiB: the packed payload fits,
    // and space runs out only while unpacking.
    test::write_file(scratch->payload_path(),
                     test::tar_gz({{test::TarEntry::Kind::file, "Veloran.AppImage", big}}));

    auto installed = install_appimage(*scratch, target);

    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, "No space left on device");
    expect_old_at(target);
  }
  EXPECT_EQ(test::list_dir(tree / "small"), std::vector<std::string>{"Veloran.AppImage"});
}

}  // namespace
}  // namespace veloran

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  veloran::g_private_mounts = veloran::test::enter_private_mount_namespace();
  return RUN_ALL_TESTS();
}
