// notification-standin: the tests' notification server as a program, for
// the window scenarios. It owns org.freedesktop.Notifications (and, with
// --screen-saver, org.freedesktop.ScreenSaver) on the session bus, prints
// one JSON line per event on standard output and takes one command per line
// on standard input:
//   invoke ID ACTION   the person chose ACTION on notification ID
//   dismiss ID         the person closed notification ID
//   lock | unlock      the screen saver comes on or goes off
//   fail               Notify answers with an error from now on
// It ends when standard input does.
//
//   notification-standin [--capabilities actions,body,...] [--screen-saver]

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/host/notification_standin.hpp"

using namespace veloran;
using Json = nlohmann::json;

namespace {

void print(const Json& line) {
  std::cout << line.dump() << std::endl;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> words;
  std::stringstream stream(text);
  for (std::string word; std::getline(stream, word, separator);) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

struct Program {
  NotificationStandIn& server;
  GMainLoop* loop;
  size_t notified = 0;
  size_t closed = 0;
};

// Prints what the server was asked since the last time.
void report(Program& program) {
  const auto& calls = program.server.notified();
  for (; program.notified < calls.size(); ++program.notified) {
    const NotifyCall& call = calls[program.notified];
    print({{"event", "notify"},       {"id", call.id},           {"replacesId", call.replaces_id},
           {"appName", call.app_name}, {"icon", call.icon},       {"summary", call.summary},
           {"body", call.body},        {"actions", call.actions}, {"desktopEntry", call.desktop_entry},
           {"urgency", call.urgency},  {"expireTimeout", call.expire_timeout}});
  }
  const auto& closed = program.server.closed();
  for (; program.closed < closed.size(); ++program.closed) print({{"event", "close"}, {"id", closed[program.closed]}});
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  char* raw = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(program.loop);
    return G_SOURCE_REMOVE;
  }
  const GCharPtr held(raw);
  std::string line(raw, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const auto words = split(line, ' ');
  if (words.size() == 3 && words[0] == "invoke") {
    program.server.invoke(static_cast<uint32_t>(std::stoul(words[1])), words[2]);
  } else if (words.size() == 2 && words[0] == "dismiss") {
    program.server.dismiss(static_cast<uint32_t>(std::stoul(words[1])));
  } else if (words.size() == 1 && (words[0] == "lock" || words[0] == "unlock")) {
    program.server.set_locked(words[0] == "lock");
  } else if (words.size() == 1 && words[0] == "fail") {
    program.server.fail_notify();
  }
  print({{"event", "done"}, {"command", line}});
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  NotificationStandIn::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--screen-saver") {
      options.screen_saver = true;
    } else if (arg == "--capabilities" && i + 1 < argc) {
      options.capabilities = split(argv[++i], ',');
    } else {
      std::cerr << "usage: notification-standin [--capabilities a,b,...] [--screen-saver]\n";
      return 2;
    }
  }
  try {
    NotificationStandIn server(options);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Program program{server, loop};
    server.on_call = [&program] { report(program); };
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &program);
    print({{"event", "ready"}, {"name", server.unique_name()}});
    g_main_loop_run(loop);
    g_io_channel_unref(input);
    g_main_loop_unref(loop);
  } catch (const std::exception& e) {
    std::cerr << "notification-standin: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
