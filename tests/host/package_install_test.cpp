// The deb/rpm install against stand-ins for pkexec, zenity, kdialog, sudo,
// dpkg and rpm: scripts in a directory that is the only entry of PATH. Each
// records its arguments, standard input and environment, and acts as the
// files beside it say ("<name>.exit", "<name>.out", "sudo.nopassword",
// "pkexec.swap"). Between them runs the real install helper, in its tests'
// build: it trusts the development key and runs the stand-in dpkg and rpm.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/updater/install_helper/helper_status.hpp"
#include "host/updater/package_payload.hpp"
#include "host/updater/privileged_install.hpp"
#include "update_install_files.hpp"

namespace veloran {
namespace {

// pkexec and sudo hand their standard input on to what they run; sudo -S
// first reads the password's line unless "sudo.nopassword" says it needs
// none. pkexec with "pkexec.swap" puts that file (or link) where the
// package was before it runs the helper, as another program of the person
// could while the dialog waits. dpkg and rpm keep what they were given to
// install ("<name>.received") and how its folder was protected.
constexpr const char* kStandIn = R"sh(#!/bin/sh
dir=$(/usr/bin/dirname "$0")
name=$(/usr/bin/basename "$0")
{ echo "== $name"; /usr/bin/env; } >> "$dir/env.log"
PATH="$dir:/usr/bin:/bin"
line="$name"
for arg in "$@"; do line="$line [$arg]"; done
printf '%s\n' "$line" >> "$dir/calls.log"
code_file="$dir/$name.exit"
sudo_s=
if [ "$name" = sudo ] && [ "$1" = -S ]; then shift; code_file="$dir/sudo-S.exit"; sudo_s=1; fi
printf '%s <<' "$name" >> "$dir/stdin.log"
case "$name" in
  pkexec|sudo)
    if [ -n "$sudo_s" ] && [ ! -f "$dir/sudo.nopassword" ]; then
      IFS= read -r password
      printf '%s\n' "$password" >> "$dir/stdin.log"
    fi ;;
  *) cat >> "$dir/stdin.log" ;;
esac
printf '>>\n' >> "$dir/stdin.log"
if [ -f "$dir/$name.out" ]; then cat "$dir/$name.out"; fi
if [ "$name" = pkexec ] && { [ -e "$dir/pkexec.swap" ] || [ -L "$dir/pkexec.swap" ]; }; then
  rm -f "$3" && cp -P "$dir/pkexec.swap" "$3"
fi
case "$name" in
  dpkg|rpm)
    cp "$2" "$dir/$name.received"
    stat -c '%a %u' "$(dirname "$2")" > "$dir/copy-folder" ;;
esac
if [ -f "$code_file" ]; then exit "$(cat "$code_file")"; fi
case "$name" in pkexec|sudo) exec "$@" ;; esac
exit 0
)sh";

// set_up_tools writes the same script under each of these names, and the script tells from $0
// which tool it plays. PATH then holds nothing else, so leaving a name out makes that tool absent
// from the system under test.
const std::vector<std::string> kTools = {"pkexec", "zenity", "kdialog", "sudo", "dpkg", "rpm"};
// Spaces at either end belong to the password.
constexpr const char* kPassword = "  correct horse ";
// The helper's path comes from the build as a macro. calls() turns it into {H}, so the expected
// calls do not depend on where the build put it.
constexpr const char* kHelper = INSTALL_HELPER_FOR_TESTS;
// The environment the helper's package manager runs with, whatever the
// helper was started with.
constexpr const char* kCleanPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// A real Debian package, built by dpkg-deb.
std::string build_deb(const test::TempTree& tree, const std::string& name) {
  // The package's name goes into its control file, so two names give two packages with different
  // bytes. The swap test depends on that.
  std::string root = tree / (name + "-root");
  std::filesystem::create_directories(root + "/DEBIAN");
  test::write_file(root + "/DEBIAN/control", "Package: " + name +
                                                 "\nVersion: 0.2.0\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
                                                 "Description: test package\n");
  EXPECT_EQ(test::run({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", root, tree / (name + ".deb")}), 0);
  return test::read_file(tree / (name + ".deb"));
}

std::string rpm_like(size_t size, bool magic = true) {
  std::string bytes(size, '\0');
  if (magic && size >= 4) bytes.replace(0, 4, "\xED\xAB\xEE\xDB");
  return bytes;
}

// Standard base64 of the minisign signature file of `bytes`, made by the
// real tool with the development key.
std::string sign(const test::TempTree& tree, const std::string& bytes) {
  // The two names are fixed, so each call overwrites the files of the call before. A test can
  // still hold several signatures, since each is returned as a string of its own.
  const std::string file = tree / "to-sign", signature = file + ".minisig";
  test::write_file(file, bytes);
  // A full path again: the tests also sign after set_up_tools has replaced PATH. -t sets the
  // trusted comment.
  EXPECT_EQ(test::run({"/usr/bin/minisign", "-S", "-s", DEV_UPDATE_KEY, "-m", file, "-x", signature, "-t",
                       "test package"}),
            0);
  std::string text = test::read_file(signature);
  // GLib encodes without line breaks, so the signature travels as one argument and stays on one
  // line of calls.log. The buffer belongs to the caller, hence the copy into a string before
  // g_free.
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string base64 = encoded;
  g_free(encoded);
  return base64;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Gives each test a temporary tree with a folder of tools, a folder for the helper's private
// copies and a real deb. The tests steer the install through the process's environment, which is
// shared with later tests, so it is put back afterwards. A case calls set_up_tools first, then
// package_dir, then the install, and reads the logs last.
class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // A variable that was not set gets no entry, and TearDown tells from the missing entry that it
    // must unset it. The value is copied into the map because a later setenv may invalidate the
    // pointer from getenv.
    for (const char* name : {"PATH", "VELORAN_HELPER_TOOLS", "VELORAN_HELPER_COPIES", "VELORAN_TEST_INHERITED"}) {
      if (const char* value = std::getenv(name)) saved_env_[name] = value;
    }
    deb_ = build_deb(tree_, "veloran-test");
    test::make_dir(copies_);
    // The environment passes from here through pkexec or sudo to the helper, whose test build
    // learns from these two where its tools are and where its private copies go.
    setenv("VELORAN_HELPER_TOOLS", tools_.c_str(), 1);
    setenv("VELORAN_HELPER_COPIES", copies_.c_str(), 1);
    // A marker for the caller's environment. It shares its prefix with the two above, so one check
    // for that prefix shows that none of the three reached the package manager.
    setenv("VELORAN_TEST_INHERITED", "from the cockpit", 1);
  }
  void TearDown() override {
    // The list must match the one in SetUp: a variable named only there would keep the test's
    // value for the rest of the process.
    for (const char* name : {"PATH", "VELORAN_HELPER_TOOLS", "VELORAN_HELPER_COPIES", "VELORAN_TEST_INHERITED"}) {
      if (saved_env_.contains(name)) setenv(name, saved_env_[name].c_str(), 1);
      else unsetenv(name);
    }
  }

  // Fresh stand-ins for every tool but those `missing`, with the given files.
  void set_up_tools(const std::set<std::string>& missing, const std::map<std::string, std::string>& files) {
    std::filesystem::remove_all(tools_);
    test::make_dir(tools_);
    for (const auto& tool : kTools) {
      if (!missing.contains(tool)) test::write_file(tools_ + "/" + tool, kStandIn, 0755);
    }
    // For "sudo.nopassword" it counts only that the file exists, so an empty content is enough. An
    // ".exit" file holds the status as text, and an ".out" file is printed as it is.
    for (const auto& [name, content] : files) test::write_file(tools_ + "/" + name, content);
    setenv("PATH", tools_.c_str(), 1);
  }

  PackageDir package_dir(PackageFormat format, const std::string& payload) {
    // The tree is the only candidate, so the package lands beside the tools and copies folders and
    // not in the machine's own temporary directory.
    auto dir = make_package_dir(format, {tree_.path()});
    EXPECT_TRUE(dir.ok());
    test::write_file(dir->payload_path(), payload);
    // The folder on disk goes with its PackageDir, so the caller has to keep the returned object
    // until the install is over.
    return std::move(*dir);
  }

  std::string tool_file(const std::string& name) const { return tools_ + "/" + name; }

  // The calls, with the package's path, the helper and its arguments, and
  // the helper's private copy written as placeholders.
  std::vector<std::string> calls(const PackageDir& dir, const std::string& signature) const {
    std::string text = test::read_file(tool_file("calls.log"));
    // These three values are known exactly and can be replaced as plain text. The helper's copy
    // lies in a folder with a random name and needs the pattern further down.
    for (const auto& [value, placeholder] : {std::pair{dir.payload_path(), std::string("{P}")},
                                             std::pair{signature, std::string("{S}")},
                                             std::pair{std::string(kHelper), std::string("{H}")}}) {
      // Each round searches from the start again and ends once the value no longer occurs. The
      // value must not be empty, since an empty one is found every time and the loop would not
      // end.
      for (size_t at; (at = text.find(value)) != std::string::npos;) text.replace(at, value.size(), placeholder);
    }
    // For example, "dpkg [-i] [<copies>/veloran-update-a1B2c3/package.deb]" becomes "dpkg [-i]
    // [{C}]". A copy placed anywhere else keeps its path and fails the comparison, so {C} also
    // shows that the package manager was given the private copy and not {P}.
    text = std::regex_replace(text, std::regex(copies_ + "/veloran-update-[A-Za-z0-9]{6}/package\\.(deb|rpm)"), "{C}");
    return lines_of(text);
  }

  // What the stand-in `name` found in its environment.
  std::vector<std::string> environment_of(const std::string& name) const {
    std::vector<std::string> found;
    bool inside = false;
    // Each run of a tool opens a section in env.log with "== " and its name, and the next header
    // of whatever tool closes it. A tool that ran twice contributes the variables of both runs.
    for (const auto& line : lines_of(test::read_file(tool_file("env.log")))) {
      if (line.starts_with("== ")) inside = line == "== " + name;
      else if (inside) found.push_back(line);
    }
    return found;
  }

  // Declared before tools_ and copies_, whose initialisers use it: members are initialised in the
  // order of their declaration.
  test::TempTree tree_;
  std::string tools_ = tree_ / "tools";
  std::string copies_ = tree_ / "copies";
  // The bytes of the package built in SetUp, not its path. Tests write them wherever they need a
  // file.
  std::string deb_;
  std::map<std::string, std::string> saved_env_;
};

// Walks the chain of attempts: pkexec, then a password from zenity or else kdialog for sudo -S,
// then plain sudo. The chain moves on only while the helper has not been reached. Status 126 from
// pkexec counts as the person's refusal and ends it, while 127 or a missing pkexec leads to the
// prompts. Once the helper has run, its result is final.
TEST_F(PackageInstall, RunsTheHelperAsRootThroughTheFirstAttemptThatReachesIt) {
  // The brackets come from the script, which logs each argument as " [argument]". An argument with
  // spaces thus stays recognisable as one.
  const std::string zenity =
      "zenity [--password] [--title=Authentication Required] [--text=Enter your password to install the update:]";
  const std::string kdialog = "kdialog [--password] [Enter your password to install the update:]";
  // The prompts print the password with a line feed at its end. Only that line feed may be taken
  // off: trimming the spaces as well would change the password, and the comparison of stdin.log
  // would fail.
  const std::string password_out = std::string(kPassword) + "\n";
  const std::string pkexec = "pkexec [{H}] [deb] [{P}] [{S}]", pkexec_rpm = "pkexec [{H}] [rpm] [{P}] [{S}]";
  const std::string sudo_s = "sudo [-S] [{H}] [deb] [{P}] [{S}]", sudo_s_rpm = "sudo [-S] [{H}] [rpm] [{P}] [{S}]";
  const std::string sudo = "sudo [{H}] [deb] [{P}] [{S}]";
  const std::string dpkg = "dpkg [-i] [{C}]", rpm = "rpm [-U] [{C}]";
  struct Case {
    const char* name;
    PackageFormat format;
    std::set<std::string> missing;
    std::map<std::string, std::string> files;
    std::string message;  // empty: installed
    std::vector<std::string> calls;
  };
  // An ".exit" file for pkexec or sudo makes the script leave before it starts the helper, so no
  // package manager follows in the expected calls. "sudo-S.exit" and "sudo.exit" are separate
  // files, so that sudo -S can fail where plain sudo works. The last case's message is GLib's own,
  // with its curly quotes written as UTF-8 bytes.
  const std::vector<Case> cases = {
      {"pkexec works", PackageFormat::deb, {}, {}, "", {pkexec, dpkg}},
      {"rpm through pkexec", PackageFormat::rpm, {}, {}, "", {pkexec_rpm, rpm}},
      {"pkexec dialog dismissed: the person's answer, no second prompt",
       PackageFormat::deb,
       {},
       {{"pkexec.exit", "126"}, {"zenity.out", password_out}},
       "Authentication failed or was cancelled",
       {pkexec}},
      {"pkexec not authorised, password from zenity for sudo -S",
       PackageFormat::deb,
       {},
       {{"pkexec.exit", "127"}, {"zenity.out", password_out}},
       "",
       {pkexec, zenity, sudo_s, dpkg}},
      {"no pkexec on this system, password from zenity for sudo -S",
       PackageFormat::deb,
       {"pkexec"},
       {{"zenity.out", password_out}},
       "",
       {zenity, sudo_s, dpkg}},
      {"zenity cancelled, password from kdialog",
       PackageFormat::rpm,
       {},
       {{"pkexec.exit", "127"}, {"zenity.exit", "1"}, {"kdialog.out", password_out}},
       "",
       {pkexec_rpm, zenity, kdialog, sudo_s_rpm, rpm}},
      {"no zenity on this desktop, password from kdialog",
       PackageFormat::deb,
       {"zenity"},
       {{"pkexec.exit", "127"}, {"kdialog.out", password_out}},
       "",
       {pkexec, kdialog, sudo_s, dpkg}},
      {"both prompts cancelled",
       PackageFormat::deb,
       {},
       {{"pkexec.exit", "127"}, {"zenity.exit", "1"}, {"kdialog.exit", "1"}},
       "Authentication failed or was cancelled",
       {pkexec, zenity, kdialog}},
      {"wrong password, plain sudo works",
       PackageFormat::deb,
       {},
       {{"pkexec.exit", "127"}, {"zenity.out", password_out}, {"sudo-S.exit", "1"}},
       "",
       {pkexec, zenity, sudo_s, sudo, dpkg}},
      {"sudo -S and sudo both fail",
       PackageFormat::deb,
       {},
       {{"pkexec.exit", "127"}, {"zenity.out", password_out}, {"sudo-S.exit", "1"}, {"sudo.exit", "1"}},
       "Failed to install package",
       {pkexec, zenity, sudo_s, sudo}},
      {"sudo needs no password: the typed one goes no further than sudo",
       PackageFormat::deb,
       {},
       {{"pkexec.exit", "127"}, {"zenity.out", password_out}, {"sudo.nopassword", ""}},
       "",
       {pkexec, zenity, sudo_s, dpkg}},
      {"the package manager fails under pkexec: no further attempt as root",
       PackageFormat::deb,
       {},
       {{"dpkg.exit", "2"}, {"zenity.out", password_out}},
       "Failed to install package",
       {pkexec, dpkg}},
      {"the package manager fails under sudo -S: no plain sudo after it",
       PackageFormat::rpm,
       {},
       {{"pkexec.exit", "127"}, {"rpm.exit", "1"}, {"zenity.out", password_out}},
       "Failed to install package",
       {pkexec_rpm, zenity, sudo_s_rpm, rpm}},
      {"no sudo",
       PackageFormat::deb,
       {"sudo"},
       {{"pkexec.exit", "127"}, {"zenity.out", password_out}},
       "Failed to execute child process \xE2\x80\x9Csudo\xE2\x80\x9D (No such file or directory)",
       {pkexec, zenity}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_up_tools(c.missing, c.files);
    const std::string payload = c.format == PackageFormat::deb ? deb_ : rpm_like(200);
    // Signed anew for each payload, so the helper's signature check passes and the outcome depends
    // on the tools' answers alone.
    const std::string signature = sign(tree_, payload);
    auto dir = package_dir(c.format, payload);

    auto installed = install_package(dir, {kHelper, signature});

    // Success is written as an empty text, so one comparison covers both the outcome and the
    // message, and a failure prints what went wrong.
    EXPECT_EQ(installed.ok() ? "" : installed.error().message, c.message);
    EXPECT_EQ(calls(dir, signature), c.calls);
    // sudo -S reads the password and a line feed, when it needs one; the
    // package manager reads nothing.
    std::string expected_stdin;
    // Rebuilds stdin.log from the expected calls. With zenity's password and sudo -S the log reads
    // "pkexec <<>>", "zenity <<>>", "sudo <<" with the password and a line feed before its ">>",
    // and "dpkg <<>>".
    for (const auto& call : c.calls) {
      std::string name = call.substr(0, call.find(' '));
      // With "sudo.nopassword" the script leaves the password unread on the standard input that
      // the helper inherits. The empty entry expected for dpkg then shows that the helper does not
      // hand it on.
      bool reads_password = call.starts_with("sudo [-S]") && !c.files.contains("sudo.nopassword");
      expected_stdin += name + " <<" + (reads_password ? std::string(kPassword) + "\n" : "") + ">>\n";
    }
    EXPECT_EQ(test::read_file(tool_file("stdin.log")), expected_stdin);
    // Arguments and environment can be seen by other processes, so the password may travel through
    // standard input alone.
    EXPECT_EQ(test::read_file(tool_file("calls.log")).find(kPassword), std::string::npos);
    EXPECT_EQ(test::read_file(tool_file("env.log")).find(kPassword), std::string::npos);
    const std::string manager = package_format_name(c.format) == std::string("deb") ? "dpkg" : "rpm";
    // The file exists only if the package manager was started. Cases that end earlier have nothing
    // to check here, and the comparison of the calls has already covered them.
    if (test::exists(tool_file(manager + ".received"))) {
      // The signed bytes, from a folder only the helper's user can write,
      // with nothing of the caller's environment.
      EXPECT_EQ(test::read_file(tool_file(manager + ".received")), payload);
      EXPECT_EQ(test::read_file(tool_file("copy-folder")), "700 " + std::to_string(geteuid()) + "\n");
      auto environment = environment_of(manager);
      // The script logs its environment before it sets a PATH of its own, so this is the value the
      // helper passed.
      EXPECT_EQ(std::count(environment.begin(), environment.end(), kCleanPath), 1) << "no fixed PATH";
      for (const auto& variable : environment) EXPECT_FALSE(variable.starts_with("VELORAN_")) << variable;
    }
    // Holds for the failed cases too: the helper must remove its copy even when the package
    // manager returns an error.
    EXPECT_EQ(test::list_dir(copies_), std::vector<std::string>{}) << "the private copy goes";
  }
}

// The package is swapped while the stand-in pkexec "asks for the password",
// after the cockpit verified it and before the helper runs.
TEST_F(PackageInstall, APackageSwappedWhileTheDialogWaitsIsNeverInstalled) {
  const std::string signature = sign(tree_, deb_);
  const std::string unsigned_deb = build_deb(tree_, "veloran-impostor");
  // With equal bytes the swap would change nothing, and the second case would test the wrong
  // thing.
  ASSERT_NE(unsigned_deb, deb_);
  // The link's target carries exactly the bytes that were signed. The signature would match, so
  // the refusal can only come from the path being a link.
  test::write_file(tree_ / "signed-elsewhere.deb", deb_);
  struct Case {
    const char* name;
    std::string swap;  // "": none; "link": a symbolic link to the signed package; else these bytes
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not swapped: the signed bytes are installed", "", ""},
      {"swapped for another, unsigned, package", unsigned_deb, "The signature verification failed"},
      {"swapped for a link to the signed package", "link",
       "The downloaded package could not be read safely for installation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_up_tools({}, {});
    // The script copies with cp -P, so a link in pkexec.swap arrives at the package's path as a
    // link and not as the bytes it points to.
    if (c.swap == "link") {
      std::filesystem::create_symlink(tree_ / "signed-elsewhere.deb", tool_file("pkexec.swap"));
    } else if (!c.swap.empty()) {
      test::write_file(tool_file("pkexec.swap"), c.swap);
    }
    // The package is the signed one in each case, so the cockpit's own checks pass and the
    // difference arises only once pkexec runs.
    auto dir = package_dir(PackageFormat::deb, deb_);

    auto installed = install_package(dir, {kHelper, signature});

    EXPECT_EQ(installed.ok() ? "" : installed.error().message, c.message);
    if (c.message.empty()) {
      EXPECT_EQ(calls(dir, signature), (std::vector<std::string>{"pkexec [{H}] [deb] [{P}] [{S}]", "dpkg [-i] [{C}]"}));
      EXPECT_EQ(test::read_file(tool_file("dpkg.received")), deb_);
    } else {
      // No other attempt: the helper ran, and refused.
      EXPECT_EQ(calls(dir, signature), std::vector<std::string>{"pkexec [{H}] [deb] [{P}] [{S}]"});
      EXPECT_FALSE(test::exists(tool_file("dpkg.received")));
    }
    // A refused package must leave no private copy behind either.
    EXPECT_EQ(test::list_dir(copies_), std::vector<std::string>{});
  }
}

// The helper on its own, as pkexec would start it: each refusal has a
// status of its own, none of which pkexec or sudo use.
TEST_F(PackageInstall, TheHelperRefusesWhatItCannotTrust) {
  set_up_tools({}, {});
  const std::string signed_deb = tree_ / "signed.deb", signed_text = tree_ / "signed.txt";
  test::write_file(signed_deb, deb_);
  // Gets a valid signature of its own, to show that a signature alone is not enough: the helper
  // also checks that the content is a package of the named format.
  test::write_file(signed_text, "not a package");
  test::make_dir(tree_ / "a-folder");
  std::filesystem::create_symlink(signed_deb, tree_ / "link.deb");
  const std::string deb_signature = sign(tree_, deb_), text_signature = sign(tree_, "not a package");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  // Each refusal departs from the first case in one respect and keeps the rest valid, so its
  // status names the check that failed. The link and the folder, for instance, come with the deb's
  // true signature and are still refused as unreadable.
  const std::vector<Case> cases = {
      {"a signed deb", {"deb", signed_deb, deb_signature}, install_helper::kInstalled},
      {"too few arguments", {"deb", signed_deb}, install_helper::kBadUsage},
      {"an unknown format", {"appimage", signed_deb, deb_signature}, install_helper::kBadUsage},
      {"another file's signature", {"deb", signed_deb, text_signature}, install_helper::kSignatureFailed},
      {"a signature that is not base64", {"deb", signed_deb, "%%%"}, install_helper::kSignatureFailed},
      {"signed, but not a deb", {"deb", signed_text, text_signature}, install_helper::kNotAPackage},
      {"a deb given as an rpm", {"rpm", signed_deb, deb_signature}, install_helper::kNotAPackage},
      {"a symbolic link to a signed deb", {"deb", tree_ / "link.deb", deb_signature}, install_helper::kUnreadable},
      {"a folder", {"deb", tree_ / "a-folder", deb_signature}, install_helper::kUnreadable},
      {"no file", {"deb", tree_ / "missing.deb", deb_signature}, install_helper::kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tools are set up once for all cases here. Without this removal the file from the first
    // case would remain, and each later refusal would look like an install.
    std::filesystem::remove(tool_file("dpkg.received"));
    std::vector<std::string> argv = {kHelper};
    argv.insert(argv.end(), c.args.begin(), c.args.end());

    EXPECT_EQ(test::run(argv), c.status);

    // The package manager may run in the installed case alone; a right status after a wrongly
    // started dpkg would still fail here.
    EXPECT_EQ(test::exists(tool_file("dpkg.received")), c.status == install_helper::kInstalled);
    EXPECT_EQ(test::list_dir(copies_), std::vector<std::string>{});
  }
}

TEST_F(PackageInstall, AMissingHelperFailsBeforeAnyPrompt) {
  set_up_tools({}, {});
  auto dir = package_dir(PackageFormat::deb, deb_);
  // A name in the tree that is never created. The person must not be asked for a password when the
  // install cannot succeed.
  const std::string missing = tree_ / "veloran-install-helper";

  auto installed = install_package(dir, {missing, sign(tree_, deb_)});

  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, missing + ": No such file or directory");
  EXPECT_FALSE(test::exists(tool_file("calls.log"))) << "nothing may run";
}

TEST_F(PackageInstall, RefusesAPayloadThatIsNotAPackageOfTheFormat) {
  // What follows the 16-byte name in an ar member header: time, owner, group, mode and the size 4,
  // then the two closing bytes. The member's four bytes "2.0\n" come after it. The names in the
  // cases are padded with spaces to 16, or the fields would be out of place.
  const std::string ar_header_tail = "0           0     0     100644  4         `\n2.0\n";
  struct Case {
    const char* name;
    PackageFormat format;
    std::string payload;
    bool accepted;
  };
  // An rpm's lead is 96 bytes long, and a file must have at least one byte more: 97 pass and 96 do
  // not. A deb needs "debian-binary" as the name of its first member, so another ar archive and
  // the bare magic are both refused.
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
    set_up_tools({}, {});
    auto dir = package_dir(c.format, c.payload);

    // Each payload is signed correctly, the refused ones too, so a refusal here comes from the
    // format and not from the signature.
    auto installed = install_package(dir, {kHelper, sign(tree_, c.payload)});

    if (c.accepted) {
      EXPECT_TRUE(installed.ok()) << installed.error().message;
      // One call of pkexec and one of dpkg or rpm.
      EXPECT_EQ(lines_of(test::read_file(tool_file("calls.log"))).size(), 2u);
    } else {
      ASSERT_FALSE(installed.ok());
      EXPECT_EQ(installed.error().message, "invalid updater binary format");
      EXPECT_FALSE(test::exists(tool_file("calls.log"))) << "nothing may run";
    }
  }
}

TEST(PackageDir, IsAPrivateDirectoryInTheFirstUsableCandidate) {
  test::TempTree tree;
  // A regular file in the candidate list: no directory can be created beneath it, so the search
  // has to go on to the next entry.
  test::write_file(tree / "a-file", "");
  for (auto [format, file] :
       {std::pair{PackageFormat::deb, "package.deb"}, std::pair{PackageFormat::rpm, "package.rpm"}}) {
    std::string path;
    {
      auto dir = make_package_dir(format, {tree / "missing", tree / "a-file", tree.path()});
      ASSERT_TRUE(dir.ok()) << dir.error().message;
      path = dir->path();
      EXPECT_EQ(std::filesystem::path(path).parent_path(), tree.path());
      EXPECT_EQ(test::file_mode(path), 0700u);
      EXPECT_EQ(dir->payload_path(), path + "/" + file);
      // Leaves the directory with something in it, so its removal at the end of the scope has to
      // take the contents along.
      test::write_file(dir->payload_path(), "payload");
    }
    EXPECT_FALSE(test::exists(path));
  }
}

TEST(PackageDir, NoUsableCandidateFails) {
  test::TempTree tree;
  auto dir = make_package_dir(PackageFormat::deb, {tree / "missing", ""});
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message, "failed to create temporary directory");
}

TEST(PackageDir, CandidatesAreTmpThenCacheThenTheProgramsDirectory) {
  // The link leads to the running test binary, so its folder is what the code under test must find
  // as the program's directory.
  auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(package_dir_candidates(), (std::vector<std::string>{g_get_tmp_dir(), g_get_user_cache_dir(), exe_dir}));
}

}  // namespace
}  // namespace veloran
