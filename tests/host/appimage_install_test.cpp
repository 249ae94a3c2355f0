/*
 * Installs updates over a program in a temporary tree and checks what is then found at its path. A
 * fixture test puts a program at the target, gets a scratch directory, writes the payload into it
 * and calls install_appimage with both. The outcome is judged by content, often by permission
 * bits, and by running the file: the old program exits with 0 and the new one with 1, so the
 * status tells which is in place. The last tests look at the choice of the scratch directory
 * alone.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "host/updater/appimage_replace.hpp"
#include "host/updater/appimage_scratch.hpp"
#include "host/updater/appimage_target.hpp"
#include "fs_faults.hpp"
#include "update_install_files.hpp"

// POSIX leaves this declaration to the program; posix_spawn below passes it on so that the child
// gets the same environment.
extern char** environ;

namespace veloran {
namespace {

using test::TarEntry;
using Kind = TarEntry::Kind;

// The two forms a downloaded payload takes here: the AppImage itself, or a gzip-compressed tar
// that holds it.
enum class PayloadKind { plain, tar_gz };

// An installed AppImage (a copy of a real program) in a temporary tree, and
// the scratch directory an update of it would use.
class AppImageInstall : public ::testing::Test {
 protected:
  // Reads both programs once but installs neither. Tests call install_old themselves, since those
  // that loop need the old program back after the previous round replaced it.
  void SetUp() override {
    test::make_dir(tree / "apps");
    old_content = test::read_file(test::kOldProgram);
    new_content = test::read_file(test::kNewProgram);
  }

  void install_old(mode_t mode = 0755) { test::write_file(target, old_content, mode); }

  // The only candidate is the tree's root, so the scratch directory lies beside apps and not in
  // it, yet on the same file system, as the rename needs.
  AppImageScratch make_scratch() {
    auto scratch = find_appimage_scratch(target, {tree.path()});
    EXPECT_TRUE(scratch.ok()) << (scratch.ok() ? "" : scratch.error().message);
    return std::move(*scratch);
  }

  std::string payload_of(PayloadKind kind) const {
    if (kind == PayloadKind::plain) return new_content;
    return test::tar_gz({{Kind::file, "Veloran-0.2.0-x86_64.AppImage", new_content}});
  }

  // The old program still runs from the path, unchanged.
  void expect_old_in_place(mode_t mode = 0755) const {
    EXPECT_EQ(test::read_file(target), old_content);
    EXPECT_EQ(test::file_mode(target), mode);
    EXPECT_EQ(test::run({target}), 0);
  }

  // Must stay above target, whose initializer uses it: members are initialized in the order they
  // are declared.
  test::TempTree tree;
  std::string target = tree / "apps/Veloran.AppImage";
  std::string old_content, new_content;
};

// The payload is written with mode 0600, which is none of the modes tried, so the expected bits
// can only come from the replaced file.
TEST_F(AppImageInstall, ReplacesTheContentAndKeepsThePermissionBits) {
  for (auto kind : {PayloadKind::plain, PayloadKind::tar_gz}) {
    // The owner may read and execute in all five modes, so the installed program can still be read
    // and run by the test.
    for (mode_t mode : {0755, 0750, 0700, 0711, 0775}) {
      SCOPED_TRACE(testing::Message() << (kind == PayloadKind::plain ? "plain" : "tar.gz") << " mode "
                                      << std::oct << mode);
      install_old(mode);
      auto scratch = make_scratch();
      test::write_file(scratch.payload_path(), payload_of(kind), 0600);

      auto installed = install_appimage(scratch, target);

      ASSERT_TRUE(installed.ok()) << installed.error().message;
      EXPECT_EQ(test::read_file(target), new_content);
      EXPECT_EQ(test::file_mode(target), mode);
      EXPECT_EQ(test::run({target}), 1);
      // scratch is still in scope, so it is the install that removed the directory, not the
      // destructor.
      EXPECT_FALSE(test::exists(scratch.path()));
      // Nothing but the program is left beside it.
      EXPECT_EQ(test::list_dir(tree / "apps"), std::vector<std::string>{"Veloran.AppImage"});
    }
  }
}

// The other archives here come from the test's own tar_gz helper; this one has what real tools
// write. Archiving "." gives names that begin with ./ and adds an entry for the directory itself,
// besides a README to pass over.
TEST_F(AppImageInstall, TakesTheAppImageOutOfAnArchiveMadeByTarAndGzip) {
  install_old();
  test::make_dir(tree / "release");
  test::write_file(tree / "release/README", "read me\n");
  test::write_file(tree / "release/Veloran-0.2.0-x86_64.AppImage", new_content, 0755);
  auto scratch = make_scratch();
  ASSERT_EQ(test::run({"tar", "-cf", tree / "payload.tar", "-C", tree / "release", "."}), 0);
  // gzip replaces payload.tar with payload.tar.gz, which is why the next step reads the longer
  // name.
  ASSERT_EQ(test::run({"gzip", "-9", tree / "payload.tar"}), 0);
  test::write_file(scratch.payload_path(), test::read_file(tree / "payload.tar.gz"));

  auto installed = install_appimage(scratch, target);

  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(test::read_file(target), new_content);
  EXPECT_EQ(test::run({target}), 1);
}

// Which entry of an archive becomes the new program.
TEST_F(AppImageInstall, UnpacksTheFirstRegularFileNamedAsAnAppImage) {
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
  };
  // Differs from new_content, so picking a wrong entry shows up when the target's content is
  // compared.
  const std::string decoy = "not the program";
  // In the second case the real program comes last, behind a directory, a symlink and a hard link
  // with the right ending. The .zsync entry has .AppImage inside its name but not at the end, so
  // it does not count either.
  const std::vector<Case> cases = {
      {"only the AppImage", {{Kind::file, "Veloran.AppImage", new_content}}},
      {"links and directories so named are skipped",
       {{Kind::file, "notes.txt", decoy},
        {Kind::dir, "dir.AppImage", ""},
        {Kind::symlink, "link.AppImage", "/bin/true"},
        {Kind::file, "data.bin", decoy},
        {Kind::hardlink, "hard.AppImage", "data.bin"},
        {Kind::file, "Veloran.AppImage.zsync", decoy},
        {Kind::file, "bin/Veloran.AppImage", new_content}}},
      {"the first of two wins",
       {{Kind::file, "a/Veloran.AppImage", new_content}, {Kind::file, "b/Other.AppImage", decoy}}},
      {"the entry's name does not decide where data goes",
       {{Kind::file, "../../escape.AppImage", new_content}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_old();
    auto scratch = make_scratch();
    test::write_file(scratch.payload_path(), test::tar_gz(c.entries));

    auto installed = install_appimage(scratch, target);

    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(test::read_file(target), new_content);
    // The scratch directory was made in the tree's root, so finding only apps there shows that it
    // is gone.
    EXPECT_EQ(test::list_dir(tree.path()), std::vector<std::string>{"apps"});
    EXPECT_EQ(test::list_dir(tree / "apps"), std::vector<std::string>{"Veloran.AppImage"});
  }
}

TEST_F(AppImageInstall, RefusesAnArchiveWithoutAnAppImageAndKeepsTheOldFile) {
  // In order: an empty archive, names without the suffix or with it in lower case, a name with
  // nothing before the suffix, and a directory and a symlink that are named correctly but are not
  // regular files.
  const std::vector<std::vector<TarEntry>> archives = {
      {},
      {{Kind::file, "Veloran", "program"}, {Kind::file, "Veloran.appimage", "wrong case"}},
      {{Kind::file, ".AppImage", "a name that is only the suffix"}},
      {{Kind::dir, "Veloran.AppImage", ""}, {Kind::symlink, "Link.AppImage", "/bin/false"}},
  };
  for (const auto& entries : archives) {
    SCOPED_TRACE(entries.size());
    install_old();
    auto scratch = make_scratch();
    test::write_file(scratch.payload_path(), test::tar_gz(entries));

    auto installed = install_appimage(scratch, target);

    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, "binary for the current target not found in the archive");
    expect_old_in_place();
  }
}

// gzip's own checks catch what libarchive lets through.
TEST_F(AppImageInstall, RefusesCorruptedGzipData) {
  const std::string archive = test::tar_gz({{Kind::file, "Veloran.AppImage", new_content}});
  // Counts from the end, so 1 would be the last byte. XOR with a nonzero value changes the byte
  // whatever it was.
  auto with_byte_flipped = [&](size_t from_end) {
    std::string bytes = archive;
    bytes[bytes.size() - from_end] ^= 0x5A;
    return bytes;
  };
  struct Case {
    const char* name;
    std::string payload;
    const char* message;  // nullptr: the unpacker's own message
  };
  // A gzip file ends with four bytes of CRC and then four of length. Flipping the 8th byte from
  // the end therefore hits the CRC and the 2nd hits the length, while cutting off 8 bytes removes
  // both and leaves the compressed data complete. In the last case the length 10 is passed
  // explicitly because the bytes contain zeros, at which a plain C string would end.
  const std::vector<Case> cases = {
      {"CRC of the data", with_byte_flipped(8), "incorrect data check"},
      {"length of the data", with_byte_flipped(2), "incorrect length check"},
      {"cut short", archive.substr(0, archive.size() - 8), "unexpected end of file"},
      {"compressed data", with_byte_flipped(archive.size() / 2), nullptr},
      {"gzip, but not a tar", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "garbage", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_old();
    auto scratch = make_scratch();
    test::write_file(scratch.payload_path(), c.payload);

    auto installed = install_appimage(scratch, target);

    ASSERT_FALSE(installed.ok());
    if (c.message) {
      EXPECT_EQ(installed.error().message, c.message);
    } else {
      EXPECT_FALSE(installed.error().message.empty());
    }
    expect_old_in_place();
  }
}

// Linux refuses to write into a program file that is being executed (ETXTBSY), whereas a rename
// leaves the running file's inode alone. The target is sleep because it is sure to be still
// running when the install happens.
TEST_F(AppImageInstall, ReplacesTheProgramWhileItRuns) {
  test::write_file(target, test::read_file("/bin/sleep"), 0755);
  auto scratch = make_scratch();
  test::write_file(scratch.payload_path(), new_content);
  // posix_spawn takes pointers to non-const characters, so the arguments live in strings of their
  // own.
  std::string arg0 = target, arg1 = "600";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t running = 0;
  ASSERT_EQ(posix_spawn(&running, target.c_str(), nullptr, nullptr, argv, environ), 0);

  auto installed = install_appimage(scratch, target);

  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
  // ended.
  EXPECT_EQ(waitpid(running, &status, WNOHANG), 0) << "the old program stopped";
  // Done before the ASSERT below, which would leave the test on failure and the sleeping process
  // behind.
  kill(running, SIGKILL);
  waitpid(running, &status, 0);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(test::read_file(target), new_content);
  EXPECT_EQ(test::run({target}), 1);
}

// After the rename the new program is what runs from the path: a folder
// that then cannot be synced is said on standard error, not reported as a
// failed install.
TEST_F(AppImageInstall, AFolderThatCannotBeSyncedAfterTheRenameStillCountsAsInstalled) {
  install_old();
  auto scratch = make_scratch();
  test::write_file(scratch.payload_path(), new_content);
  // Declared outside the block so that the simulated failure is over before the results are
  // checked.
  Result<void> installed;
  std::string said;
  {
    // The fault lasts as long as this object, so only the install runs under it.
    test::FailingDirectorySync failing;
    ::testing::internal::CaptureStderr();
    installed = install_appimage(scratch, target);
    said = ::testing::internal::GetCapturedStderr();
  }
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(test::read_file(target), new_content);
  EXPECT_EQ(test::run({target}), 1);
  EXPECT_FALSE(test::exists(scratch.path()));
  EXPECT_EQ(said, "[cockpit] the update is installed, but its folder could not be synced: Input/output error\n");
}

// What FAT and exFAT answer (no hard links, chmod refused), also where no
// such file system can be mounted: the update goes through by the rename
// alone. The mount tests do the same on a real FAT image.
TEST_F(AppImageInstall, AFileSystemWithoutLinksOrModesIsUpdatedByTheRenameAlone) {
  for (auto kind : {PayloadKind::plain, PayloadKind::tar_gz}) {
    SCOPED_TRACE(kind == PayloadKind::plain ? "plain" : "tar.gz");
    install_old();
    // Optional because the scratch directory is found inside the block below but has to outlive
    // it.
    std::optional<AppImageScratch> scratch;
    {
      test::NoLinksNoModes fat;
      // The candidate is the program's own folder this time, so the listing at the end also shows
      // that the scratch directory was removed.
      auto found = find_appimage_scratch(target, {tree / "apps"});
      ASSERT_TRUE(found.ok()) << found.error().message;
      scratch.emplace(std::move(*found));
    }
    test::write_file(scratch->payload_path(), payload_of(kind), 0600);

    Result<void> installed;
    {
      // Simulated a second time, for the install alone: the payload was written in between with
      // mode 0600, while modes still worked.
      test::NoLinksNoModes fat;
      installed = install_appimage(*scratch, target);
    }

    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(test::read_file(target), new_content);
    EXPECT_EQ(test::run({target}), 1);
    EXPECT_EQ(test::list_dir(tree / "apps"), std::vector<std::string>{"Veloran.AppImage"});
  }
}

TEST_F(AppImageInstall, ATargetGoneSinceTheDownloadFailsWithTheSystemMessage) {
  install_old();
  auto scratch = make_scratch();
  test::write_file(scratch.payload_path(), new_content);
  // Removed only after the scratch directory was found, so that the failure comes from
  // install_appimage.
  ASSERT_EQ(unlink(target.c_str()), 0);

  auto installed = install_appimage(scratch, target);

  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, "No such file or directory");
  // The payload was a good one, yet a failed install must not create a program where there was
  // none.
  EXPECT_FALSE(test::exists(target));
}

TEST(AppImageScratch, IsAPrivateDirectoryInTheFirstUsableCandidate) {
  test::TempTree tree;
  test::write_file(tree / "Veloran.AppImage", "old", 0755);
  test::write_file(tree / "a-file", "");
  std::string dir;
  {
    // A missing path, a regular file and an empty string come first, and none of them ends the
    // search; the fourth candidate is the one used.
    auto scratch = find_appimage_scratch(tree / "Veloran.AppImage",
                                         {tree / "missing", tree / "a-file", "", tree.path()});
    ASSERT_TRUE(scratch.ok()) << scratch.error().message;
    dir = scratch->path();
    EXPECT_EQ(std::filesystem::path(dir).parent_path(), tree.path());
    EXPECT_EQ(test::file_mode(dir), 0700u);
    EXPECT_EQ(std::filesystem::path(scratch->payload_path()).parent_path(), dir);
    test::write_file(scratch->payload_path(), "payload");
  }
  // No install took place, so it is the end of scratch's scope that removed the directory,
  // together with the payload in it.
  EXPECT_FALSE(test::exists(dir));
}

// With one missing path and one empty one, no candidate is left to compare with the AppImage, and
// the answer is the general message about mount points.
TEST(AppImageScratch, NoUsableCandidateIsNotTheSameMount) {
  test::TempTree tree;
  test::write_file(tree / "Veloran.AppImage", "old", 0755);
  auto scratch = find_appimage_scratch(tree / "Veloran.AppImage", {tree / "missing", ""});
  ASSERT_FALSE(scratch.ok());
  EXPECT_EQ(scratch.error().message, "temp directory is not on the same mount point as the AppImage");
}

// The test creates nothing under /opt: the last candidate is simply the path without its file
// name.
TEST(AppImageScratch, CandidatesAreTmpThenCacheThenTheFilesOwnDirectory) {
  EXPECT_EQ(appimage_scratch_candidates("/opt/apps/Veloran.AppImage"),
            (std::vector<std::string>{g_get_tmp_dir(), g_get_user_cache_dir(), "/opt/apps"}));
}

}  // namespace
}  // namespace veloran
