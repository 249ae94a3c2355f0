// A second process for the secret store tests: runs one operation through
// SecretStore on the session bus named in its environment.
//
//   secret_store_probe read|write|remove <application-id> <name> <timeout-ms>
//
// write takes the text from standard input, so that it never shows in a
// process list. read prints the text, exactly, on standard output.
// Exit status: 0 done, 3 no such record, 1 failed (the message on standard
// error), 2 bad usage.

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "host/facilities/secret_store.hpp"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoRecord = 3;

struct MainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

int report(const veloran::Error& error) {
  std::cerr << error.message << '\n';
  return kFailed;
}

int run(veloran::SecretStore& store, const std::string& operation, const std::string& name) {
  std::unique_ptr<GMainLoop, MainLoopUnref> loop(g_main_loop_new(nullptr, FALSE));
  int status = kUsage;
  auto finish = [&](int s) {
    status = s;
    g_main_loop_quit(loop.get());
  };
  if (operation == "read") {
    store.read(name, [&](veloran::Result<std::optional<std::string>> result) {
      if (!result) return finish(report(result.error()));
      if (!result.value()) return finish(kNoRecord);
      std::cout << *result.value() << std::flush;
      finish(kDone);
    });
  } else if (operation == "write" || operation == "remove") {
    auto done = [&](veloran::Result<void> result) { finish(result ? kDone : report(result.error())); };
    if (operation == "remove") {
      store.remove(name, done);
    } else {
      const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
      store.write(name, text, done);
    }
  } else {
    return kUsage;
  }
  g_main_loop_run(loop.get());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: secret_store_probe read|write|remove <application-id> <name> <timeout-ms>\n";
    return kUsage;
  }
  veloran::SecretStore store(argv[2], std::chrono::milliseconds(g_ascii_strtoll(argv[4], nullptr, 10)));
  return run(store, argv[1], argv[3]);
}
