#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/updater/appimage_target.hpp"
#include "update_install_files.hpp"

namespace veloran {
namespace {

// Real files: this program's AppImage and its mount with the program in
// it, and another program's AppImage and mount, as a cockpit started from
// that other program inherits them.
class AppImageTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"apps", "mount_ours", "mount_ours/usr", "mount_ours/usr/bin", "mount_other"})
      test::make_dir(tree / dir);
    test::write_file(ours, "our AppImage", 0755);
    test::write_file(other, "another program's AppImage", 0755);
    test::write_file(self, "our program", 0755);
  }

  static std::string id_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }

  test::TempTree tree;
  const std::string ours = tree / "apps/Veloran.AppImage";
  const std::string other = tree / "apps/Terminal.AppImage";
  const std::string self = tree / "mount_ours/usr/bin/veloran-cockpit";
};

TEST_F(AppImageTrustTest, TrustsAppImageOnlyWhenItNamesTheFileThisProgramStartedFrom) {
  const std::string appdir = tree / "mount_ours";
  const std::string our_id = id_of(ours);
  struct Case {
    const char* name;
    AppImageVariables variables;
    std::string trusted;  // empty: ignored (or not set)
    std::string because;  // the start of the reason
  };
  const Case cases[] = {
      {"not set", {}, "", ""},
      {"set by our runtime", {ours, appdir, our_id}, ours, ""},
      {"APPDIR written with a trailing slash", {ours, appdir + "/", our_id}, ours, ""},
      {"the program file itself, no runtime", {self, std::nullopt, std::nullopt}, self, ""},
      {"no APPDIR", {ours, std::nullopt, our_id}, "", "APPDIR is not set"},
      {"another program's, inherited", {other, tree / "mount_other", id_of(other)}, "", "this program ("},
      {"another program's with our identity copied in", {other, tree / "mount_other", our_id}, "", "this program ("},
      {"APPDIR only a prefix of this program's folder", {ours, tree / "mount_o", our_id}, "", "this program ("},
      {"APPDIR missing", {ours, tree / "gone", our_id}, "", "this program ("},
      {"under APPDIR, no identity", {ours, appdir, std::nullopt}, "", "VELORAN_APPIMAGE_ID is not set"},
      {"under APPDIR, another file named", {other, appdir, our_id}, "", "it is not the file the AppImage runtime opened"},
      {"under APPDIR, identity of another file", {ours, appdir, id_of(other)}, "", "it is not the file"},
      {"under APPDIR, identity not a number pair", {ours, appdir, "x"}, "", "it is not the file"},
      {"a file that is not there", {tree / "apps/Gone.AppImage", appdir, our_id}, "", "it cannot be read"},
      {"a relative path", {"apps/Veloran.AppImage", appdir, our_id}, "", "it is not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppImageTrust trust = judge_appimage(c.variables, self);
    EXPECT_EQ(trust.appimage.value_or(""), c.trusted);
    EXPECT_TRUE(trust.ignored_because.starts_with(c.because)) << trust.ignored_because;
    EXPECT_EQ(trust.ignored_because.empty(), c.because.empty()) << trust.ignored_because;
  }
}

// The process-wide answer, in a process of its own (it is decided once):
// this test program run again with the variables set, asked by the probe
// below.
TEST(AppImageTarget, AnInheritedAppImageIsIgnoredWithOneLineAndThisProgramIsUpdated) {
  test::TempTree tree;
  test::write_file(tree / "Terminal.AppImage", "another program's AppImage", 0755);
  test::make_dir(tree / "mount_terminal");
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  struct Case {
    const char* name;
    const char* appimage;  // nullptr: unset
    std::string expected_out;
    std::string expected_err;
  };
  const std::string terminal = tree / "Terminal.AppImage";
  const Case cases[] = {
      {"unset", nullptr, "trusted: none\ntarget: " + exe + "\ntarget: " + exe + "\n", ""},
      {"empty", "", "trusted: none\ntarget: " + exe + "\ntarget: " + exe + "\n", ""},
      {"inherited", terminal.c_str(), "trusted: none\ntarget: " + exe + "\ntarget: " + exe + "\n",
       "[cockpit] APPIMAGE=" + terminal + " is ignored: this program (" + exe + ") does not lie under APPDIR (" +
           (tree / "mount_terminal") +
           "), so the runtime of another AppImage set it; updates replace, and a restart starts, this "
           "program's own file\n"},
      {"this program itself", exe.c_str(), "trusted: " + exe + "\ntarget: " + exe + "\ntarget: " + exe + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gchar** env = g_get_environ();
    env = g_environ_unsetenv(env, "APPIMAGE");
    if (c.appimage) env = g_environ_setenv(env, "APPIMAGE", c.appimage, TRUE);
    env = g_environ_setenv(env, "APPDIR", (tree / "mount_terminal").c_str(), TRUE);
    env = g_environ_setenv(env, "VELORAN_APPIMAGE_ID", "1:2", TRUE);
    const char* argv[] = {exe.c_str(), "--gtest_filter=AppImageTargetProbe.*", "--gtest_also_run_disabled_tests",
                          nullptr};
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                             &status, &error))
        << error->message;
    g_strfreev(env);
    const std::string stdout_text = out, stderr_text = err;
    g_free(out);
    g_free(err);
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << stdout_text << stderr_text;
    // Only the probe's own lines: gtest's are on standard output too.
    std::string probe;
    for (size_t at = 0, end; (end = stdout_text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = stdout_text.substr(at, end + 1 - at);
      if (line.starts_with("trusted: ") || line.starts_with("target: ")) probe += line;
    }
    EXPECT_EQ(probe, c.expected_out);
    EXPECT_EQ(stderr_text, c.expected_err);
  }
}

// Run only by the test above, in a process of its own.
TEST(AppImageTargetProbe, DISABLED_Print) {
  std::printf("trusted: %s\n", trusted_appimage().value_or("none").c_str());
  for (int i = 0; i < 2; ++i) {
    auto target = appimage_target_path();
    std::printf("target: %s\n", target ? target->c_str() : target.error().message.c_str());
  }
}

}  // namespace
}  // namespace veloran
