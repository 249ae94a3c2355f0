/*
 * Builds the files for TLS tests by running the openssl command in a fresh temporary directory.
 * The constructor makes the directory, then make_files creates two self-signed authorities, signs
 * a server certificate with the first and loads it through GIO. The files stay on disk until the
 * destructor removes the directory.
 */
#include "http_test_tls.hpp"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace veloran::test {
namespace {

// Runs openssl in `directory` and waits for it; throws when it fails.
void openssl(const std::filesystem::path& directory, std::vector<std::string> arguments) {
  // argv points into the strings of this by-value vector, so the vector must not change once argv
  // is filled.
  arguments.insert(arguments.begin(), "openssl");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GCharPtr errors;
  int status = 0;
  GErrorPtr error;
  const bool ran = g_spawn_sync(directory.c_str(), argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                out_ptr(errors), &status, out_ptr(error));
  // error is set when g_spawn_sync itself fails; after a non-zero exit it is null and the message
  // is what openssl wrote to stderr.
  if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
    throw std::runtime_error("openssl " + arguments[1] + " failed: " + (error ? error->message : errors.get()));
  }
}

void make_authority(const std::filesystem::path& directory, const std::string& name) {
  openssl(directory, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                      "-subj", "/CN=" + name, "-keyout", name + ".key", "-out", name + ".pem", "-addext",
                      "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
}

}  // namespace

TestTls::TestTls() {
  GErrorPtr error;
  GCharPtr directory(g_dir_make_tmp("veloran-http-tls-XXXXXX", out_ptr(error)));
  if (!directory) throw std::runtime_error(error->message);
  directory_ = directory.get();
  // A constructor that throws gets no destructor call, so the directory has to be removed here.
  try {
    make_files();
  } catch (...) {
    std::filesystem::remove_all(directory_);
    throw;
  }
}

void TestTls::make_files() {
  GErrorPtr error;
  make_authority(directory_, "ca");
  make_authority(directory_, "other-ca");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it below.
  std::ofstream(directory_ / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                              "extendedKeyUsage=serverAuth\n";
  openssl(directory_, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                       "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"});
  openssl(directory_, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                       "-days", "2", "-extfile", "server.ext", "-out", "server.pem"});
  ca_file_ = directory_ / "ca.pem";
  other_ca_file_ = directory_ / "other-ca.pem";
  server_certificate_ = GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_files(
      (directory_ / "server.pem").c_str(), (directory_ / "server.key").c_str(), out_ptr(error)));
  if (!server_certificate_) throw std::runtime_error(error->message);
}

TestTls::~TestTls() { std::filesystem::remove_all(directory_); }

}  // namespace veloran::test
