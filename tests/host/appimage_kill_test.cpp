// The process dies at each step of an AppImage install: whatever step it
// reached, the path holds a whole program that runs, the old one until the
// rename and the new one from then on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/updater/appimage_replace.hpp"
#include "host/updater/appimage_scratch.hpp"
#include "update_install_files.hpp"

namespace veloran {
namespace {

using test::TarEntry;

struct Case {
  const char* name;
  bool archived;
  std::vector<std::string> steps;
};

const std::vector<Case> kCases = {
    {"plain", false, {"keep_old", "set_mode", "sync_new", "replace", "sync_dir", "remove_scratch"}},
    {"tar.gz",
     true,
     {"keep_old", "check_gzip", "unpack", "set_mode", "sync_new", "replace", "sync_dir", "remove_scratch"}},
};

class AppImageKill : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_dir(tree / "apps");
    old_content = test::read_file(test::kOldProgram);
    new_content = test::read_file(test::kNewProgram);
  }

  // A fresh old program and a scratch directory holding the payload.
  AppImageScratch prepare(const Case& c) {
    test::write_file(target, old_content, 0750);
    auto scratch = find_appimage_scratch(target, {tree.path()});
    EXPECT_TRUE(scratch.ok());
    std::string payload = c.archived ? test::tar_gz({{TarEntry::Kind::file, "Veloran.AppImage", new_content}})
                                     : new_content;
    test::write_file(scratch->payload_path(), payload, 0600);
    return std::move(*scratch);
  }

  test::TempTree tree;
  std::string target = tree / "apps/Veloran.AppImage";
  std::string old_content, new_content;
};

TEST_F(AppImageKill, StepsComeInThisOrder) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto scratch = prepare(c);
    std::vector<std::string> seen;
    AppImageInstallOptions options;
    options.on_step = [&](std::string_view step) { seen.emplace_back(step); };
    ASSERT_TRUE(install_appimage(scratch, target, options).ok());
    EXPECT_EQ(seen, c.steps);
  }
}

TEST_F(AppImageKill, AKillAtAnyStepLeavesAWholeProgramAtThePath) {
  for (const auto& c : kCases) {
    bool replaced = false;
    for (const auto& kill_at : c.steps) {
      SCOPED_TRACE(std::string(c.name) + ", killed at " + kill_at);
      auto scratch = prepare(c);

      pid_t child = fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        AppImageInstallOptions options;
        options.on_step = [&](std::string_view step) {
          if (step == kill_at) raise(SIGKILL);
        };
        (void)install_appimage(scratch, target, options);
        _exit(3);  // the step never came
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

      // A kill before "replace" leaves the old program; once the rename has
      // happened (a kill at a later step) the new one.
      if (kill_at == "sync_dir") replaced = true;
      EXPECT_EQ(test::read_file(target), replaced ? new_content : old_content);
      EXPECT_EQ(test::file_mode(target), 0750u);
      EXPECT_EQ(test::run({target}), replaced ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace veloran
