// The deb/rpm install against stand-ins for pkexec, zenity, kdialog, sudo,
// dpkg and rpm: scripts in a directory that is the only entry of PATH. Each
// records its arguments, standard input and environment, and acts as the
// files beside it say ("<name>.exit", "<name>.out").
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/updater/package_payload.hpp"
#include "host/updater/privileged_install.hpp"
#include "update_install_files.hpp"

namespace veloran {
namespace {

constexpr const char* kStandIn = R"sh(#!/bin/sh
dir=$(/usr/bin/dirname "$0")
name=$(/usr/bin/basename "$0")
PATH="$dir:/usr/bin:/bin"
line="$name"
for arg in "$@"; do line="$line [$arg]"; done
printf '%s\n' "$line" >> "$dir/calls.log"
env >> "$dir/env.log"
code_file="$dir/$name.exit"
if [ "$name" = sudo ] && [ "$1" = -S ]; then shift; code_file="$dir/sudo-S.exit"; fi
printf '%s <<' "$name" >> "$dir/stdin.log"
cat >> "$dir/stdin.log"
printf '>>\n' >> "$dir/stdin.log"
if [ -f "$dir/$name.out" ]; then cat "$dir/$name.out"; fi
if [ -f "$code_file" ]; then exit "$(cat "$code_file")"; fi
case "$name" in pkexec|sudo) exec "$@" ;; esac
exit 0
)sh";

const std::vector<std::string> kTools = {"pkexec", "zenity", "kdialog", "sudo", "dpkg", "rpm"};
constexpr const char* kPassword = "correct horse";

// A real Debian package, built by dpkg-deb.
std::string build_deb(const test::TempTree& tree) {
  // `--root-owner-group` records root as the owner of the files, so the build does not need root.
  // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  std::string root = tree / "deb-root";
  std::filesystem::create_directories(root + "/DEBIAN");
  test::write_file(root + "/DEBIAN/control",
                   "Package: veloran-test\nVersion: 0.2.0\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
                   "Description: test package\n");
  EXPECT_EQ(test::run({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", root, tree / "test.deb"}), 0);
  return test::read_file(tree / "test.deb");
}

// Only the length and the four leading bytes matter to the checks here; the rest stays zero. With
// `magic` false the size can be right while the start is wrong.
std::string rpm_like(size_t size, bool magic = true) {
  std::string bytes(size, '\0');
  if (magic && size >= 4) bytes.replace(0, 4, "\xED\xAB\xEE\xDB");
  return bytes;
}

class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    test::make_dir(tools_);
    deb_ = build_deb(tree_);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // Stand-ins for every tool but those `missing`, with the given files.
  void set_up_tools(const std::set<std::string>& missing, const std::map<std::string, std::string>& files) {
    for (const auto& tool : kTools) {
      // A tool in `missing` gets no file at all. As PATH has no other entry, starting it fails
      // just as on a machine without it.
      if (!missing.contains(tool)) test::write_file(tools_ + "/" + tool, kStandIn, 0755);
    }
    for (const auto& [name, content] : files) test::write_file(tools_ + "/" + name, content);
    setenv("PATH", tools_.c_str(), 1);
  }

  // The tree is the only candidate, so the package directory is made inside it. The result is
  // moved out because the directory is deleted together with its `PackageDir`, and the caller must
  // keep that alive while the install runs.
  PackageDir package_dir(PackageFormat format, const std::string& payload) {
    auto dir = make_package_dir(format, {tree_.path()});
    EXPECT_TRUE(dir.ok());
    test::write_file(dir->payload_path(), payload);
    return std::move(*dir);
  }

  // Counts only lines closed by LF: "a\nb\nc" gives a and b. Where no tool ran there is no log,
  // and the caller expects an empty list.
  std::vector<std::string> log_lines(const char* name) const {
    std::vector<std::string> lines;
    std::string text = test::read_file(tools_ + "/" + name);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // Must stay before `tools_`, whose initializer uses it; members are initialized in the order of
  // declaration.
  test::TempTree tree_;
  std::string tools_ = tree_ / "tools";
  std::string deb_;
  std::string saved_path_;
};

// Fills in the payload path, which is known only once the package directory exists. The path must
// not contain `{P}` itself, or the inner loop would find it again without end.
std::vector<std::string> with_path(std::vector<std::string> lines, const std::string& payload) {
  for (auto& line : lines) {
    for (size_t at; (at = line.find("{P}")) != std::string::npos;) line.replace(at, 3, payload);
  }
  return lines;
}

// The attempts run in a fixed order: pkexec, then sudo -S with a password from zenity or else
// kdialog, then plain sudo. A nonzero exit leads to the next attempt, but a pkexec or sudo that
// cannot be started ends the install with the spawn error. A missing zenity only moves the prompt
// to kdialog. Without a password no sudo is tried.
TEST_F(PackageInstall, RunsTheInstallAsRootThroughTheFirstAttemptThatWorks) {
  const std::string zenity =
      "zenity [--password] [--title=Authentication Required] [--text=Enter your password to install the update:]";
  const std::string kdialog = "kdialog [--password] [Enter your password to install the update:]";
  // The spaces and the line feed around the password must be trimmed while the space inside it
  // stays: sudo -S is expected to read "correct horse" and one line feed.
  const std::string password_out = std::string("  ") + kPassword + " \n";
  struct Case {
    const char* name;
    PackageFormat format;
    std::set<std::string> missing;
    std::map<std::string, std::string> files;
    std::string message;  // empty: installed
    std::vector<std::string> calls;
  };
  // The wrapper cannot tell a refused login from a failing package manager. With `dpkg.exit` at 2
  // each of the three attempts reaches dpkg, which makes seven calls: pkexec, dpkg, zenity, sudo
  // -S, dpkg, sudo, dpkg.
  const std::vector<Case> cases = {
      {"pkexec works", PackageFormat::deb, {}, {}, "", {"pkexec [dpkg] [-i] [{P}]", "dpkg [-i] [{P}]"}},
      {"rpm through pkexec", PackageFormat::rpm, {}, {}, "", {"pkexec [rpm] [-U] [{P}]", "rpm [-U] [{P}]"}},
      {"pkexec dismissed, password from zenity for sudo -S",
       PackageFormat::deb,
       {},
       {{"pkexec.exit", "126"}, {"zenity.out", password_out}},
       "",
       {"pkexec [dpkg] [-i] [{P}]", zenity, "sudo [-S] [dpkg] [-i] [{P}]", "dpkg [-i] [{P}]"}},
      {"zenity cancelled, password from kdialog",
       PackageFormat::rpm,
       {},
       {{"pkexec.exit", "127"}, {"zenity.exit", "1"}, {"kdialog.out", password_out}},
       "",
       {"pkexec [rpm] [-U] [{P}]", zenity, kdialog, "sudo [-S] [rpm] [-U] [{P}]", "rpm [-U] [{P}]"}},
      {"no zenity on this desktop, password from kdialog",
       PackageFormat::deb,
       {"zenity"},
       {{"pkexec.exit", "126"}, {"kdialog.out", password_out}},
       "",
       {"pkexec [dpkg] [-i] [{P}]", kdialog, "sudo [-S] [dpkg] [-i] [{P}]", "dpkg [-i] [{P}]"}},
      {"both prompts cancelled",
       PackageFormat::deb,
       {},
       {{"pkexec.exit", "126"}, {"zenity.exit", "1"}, {"kdialog.exit", "1"}},
       "Authentication failed or was cancelled",
       {"pkexec [dpkg] [-i] [{P}]", zenity, kdialog}},
      {"wrong password, plain sudo works",
       PackageFormat::deb,
       {},
       {{"pkexec.exit", "126"}, {"zenity.out", password_out}, {"sudo-S.exit", "1"}},
       "",
       {"pkexec [dpkg] [-i] [{P}]", zenity, "sudo [-S] [dpkg] [-i] [{P}]", "sudo [dpkg] [-i] [{P}]",
        "dpkg [-i] [{P}]"}},
      {"sudo -S and sudo both fail",
       PackageFormat::deb,
       {},
       {{"pkexec.exit", "126"}, {"zenity.out", password_out}, {"sudo-S.exit", "1"}, {"sudo.exit", "1"}},
       "Failed to install package",
       {"pkexec [dpkg] [-i] [{P}]", zenity, "sudo [-S] [dpkg] [-i] [{P}]", "sudo [dpkg] [-i] [{P}]"}},
      {"the package manager itself fails every time",
       PackageFormat::deb,
       {},
       {{"dpkg.exit", "2"}, {"zenity.out", password_out}},
       "Failed to install package",
       {"pkexec [dpkg] [-i] [{P}]", "dpkg [-i] [{P}]", zenity, "sudo [-S] [dpkg] [-i] [{P}]", "dpkg [-i] [{P}]",
        "sudo [dpkg] [-i] [{P}]", "dpkg [-i] [{P}]"}},
      {"no pkexec",
       PackageFormat::deb,
       {"pkexec"},
       {},
       "Failed to execute child process \xE2\x80\x9Cpkexec\xE2\x80\x9D (No such file or directory)",
       {}},
      {"no sudo",
       PackageFormat::deb,
       {"sudo"},
       {{"pkexec.exit", "126"}, {"zenity.out", password_out}},
       "Failed to execute child process \xE2\x80\x9Csudo\xE2\x80\x9D (No such file or directory)",
       {"pkexec [dpkg] [-i] [{P}]", zenity}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripts append to their logs and obey the files beside them, so leftovers from one case
    // would change the next.
    std::filesystem::remove_all(tools_);
    test::make_dir(tools_);
    set_up_tools(c.missing, c.files);
    auto dir = package_dir(c.format, c.format == PackageFormat::deb ? deb_ : rpm_like(200));

    auto installed = install_package(dir);

    EXPECT_EQ(installed.ok() ? "" : installed.error().message, c.message);
    auto calls = with_path(c.calls, dir.payload_path());
    EXPECT_EQ(log_lines("calls.log"), calls);
    // Only sudo -S is given anything on standard input: the password and a
    // line feed.
    std::string expected_stdin;
    // Rebuilds the whole input log from the expected calls, one entry each: "dpkg [-i] ..."
    // becomes "dpkg <<>>", and the sudo -S call has the password between the brackets. A password
    // given to any other call would show as a difference.
    for (const auto& call : calls) {
      std::string name = call.substr(0, call.find(' '));
      expected_stdin += name + " <<" + (call.starts_with("sudo [-S]") ? std::string(kPassword) + "\n" : "") + ">>\n";
    }
    EXPECT_EQ(test::read_file(tools_ + "/stdin.log"), expected_stdin);
    // The arguments of a running process can be listed by other users of the machine, and child
    // processes inherit the environment, so the password may go through standard input only.
    EXPECT_EQ(test::read_file(tools_ + "/calls.log").find(kPassword), std::string::npos);
    EXPECT_EQ(test::read_file(tools_ + "/env.log").find(kPassword), std::string::npos);
  }
}

TEST_F(PackageInstall, RefusesAPayloadThatIsNotAPackageOfTheFormat) {
  // The part of an ar member header after its 16-character name: time, owner, group, mode, size
  // and end mark, 44 characters, then the 4 bytes of content that the size announces. The names in
  // the cases are padded to 16 to keep these fields in place.
  const std::string ar_header_tail = "0           0     0     100644  4         `\n2.0\n";
  struct Case {
    const char* name;
    PackageFormat format;
    std::string payload;
    bool accepted;
  };
  // A deb needs the ar magic and `debian-binary` as the first member. An rpm needs its magic and
  // more than the 96 bytes of its lead, so 97 is the smallest size accepted and 96 is refused.
  const std::vector<Case> cases = {
      {"deb built by dpkg-deb", PackageFormat::deb, deb_, true},
      {"deb with a space-padded member name", PackageFormat::deb, "!<arch>\ndebian-binary   " + ar_header_tail, true},
      {"ar archive of something else", PackageFormat::deb, "!<arch>\ncontrol.tar.gz  " + ar_header_tail, false},
      {"ar magic alone", PackageFormat::deb, "!<arch>\n", false},
      {"empty", PackageFormat::deb, "", false},
      {"rpm as deb", PackageFormat::deb, rpm_like(200), false},
      {"rpm of 97 bytes", PackageFormat::rpm, rpm_like(97), true},
      {"rpm of 96 bytes", PackageFormat::rpm, rpm_like(96), false},
      {"97 bytes without the rpm magic", PackageFormat::rpm, rpm_like(97, false), false},
      {"deb as rpm", PackageFormat::rpm, deb_, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tools_);
    test::make_dir(tools_);
    set_up_tools({}, {});
    auto dir = package_dir(c.format, c.payload);

    auto installed = install_package(dir);

    if (c.accepted) {
      EXPECT_TRUE(installed.ok()) << installed.error().message;
      // With all tools succeeding the first attempt is enough: pkexec and the package manager it
      // starts.
      EXPECT_EQ(log_lines("calls.log").size(), 2u);
    } else {
      ASSERT_FALSE(installed.ok());
      EXPECT_EQ(installed.error().message, "invalid updater binary format");
      EXPECT_FALSE(test::exists(tools_ + "/calls.log")) << "nothing may run";
    }
  }
}

TEST(PackageDir, IsAPrivateDirectoryInTheFirstUsableCandidate) {
  test::TempTree tree;
  test::write_file(tree / "a-file", "");
  for (auto [format, file] :
       {std::pair{PackageFormat::deb, "package.deb"}, std::pair{PackageFormat::rpm, "package.rpm"}}) {
    // Declared outside the block because it is needed after `dir` is gone: the end of the block
    // destroys `dir`, which has to remove the directory and the payload in it.
    std::string path;
    {
      // The first candidate does not exist and the second is a plain file; both are passed over
      // without an error, and the third is used.
      auto dir = make_package_dir(format, {tree / "missing", tree / "a-file", tree.path()});
      ASSERT_TRUE(dir.ok()) << dir.error().message;
      path = dir->path();
      EXPECT_EQ(std::filesystem::path(path).parent_path(), tree.path());
      EXPECT_EQ(test::file_mode(path), 0700u);
      EXPECT_EQ(dir->payload_path(), path + "/" + file);
      test::write_file(dir->payload_path(), "payload");
    }
    EXPECT_FALSE(test::exists(path));
  }
}

TEST(PackageDir, NoUsableCandidateFails) {
  test::TempTree tree;
  // An empty candidate counts as unusable like a missing one; it must not be read as the current
  // directory.
  auto dir = make_package_dir(PackageFormat::deb, {tree / "missing", ""});
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message, "failed to create temporary directory");
}

TEST(PackageDir, CandidatesAreTmpThenCacheThenTheProgramsDirectory) {
  // The link names the running program, here the test binary, so the expected directory is right
  // wherever the tests are built.
  auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(package_dir_candidates(), (std::vector<std::string>{g_get_tmp_dir(), g_get_user_cache_dir(), exe_dir}));
}

}  // namespace
}  // namespace veloran
