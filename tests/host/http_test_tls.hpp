#pragma once
// A throwaway certificate authority and a server certificate for 127.0.0.1,
// made with the openssl command in a temporary directory that is removed
// again, plus a second authority that trusts nothing of ours.

#include <gio/gio.h>

#include <filesystem>

#include "host/base/glib_ptr.hpp"

namespace veloran::test {

class TestTls {
 public:
  TestTls();
  ~TestTls();
  TestTls(const TestTls&) = delete;
  TestTls& operator=(const TestTls&) = delete;

  // The authority that signed the server certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // An authority that signed nothing the server presents.
  const std::filesystem::path& other_ca_file() const { return other_ca_file_; }
  GTlsCertificate* server_certificate() const { return server_certificate_.get(); }

 private:
  void make_files();

  std::filesystem::path directory_;
  std::filesystem::path ca_file_;
  std::filesystem::path other_ca_file_;
  GObjectPtr<GTlsCertificate> server_certificate_;
};

}  // namespace veloran::test
