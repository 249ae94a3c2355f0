// The AppImage runtime's command line: which argument is its own option,
// what AppRun gets, and the one-line message that names the runtime by
// argv[0] and quotes an unknown option, in buffers of every size.
//
// Input: APPIMAGE_EXTRACT_AND_RUN's value 0x1F argv[0] 0x1F argv[1] ...
// (up to four arguments; no 0x1F at all runs with argc 0).

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"

extern "C" {
#include "messages.h"
#include "options.h"
}

namespace {

constexpr size_t kMaxArguments = 4;
constexpr size_t kNameShown = 255;

size_t format(char* line, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t length = messages_format(line, size, format, args);
  va_end(args);
  return length;
}

// The message for an unknown option in a buffer of exactly `size` bytes (so
// ASan sees a write past it): the whole line when it fits, else its start
// and "...", always one line feed at the end.
void check_message(const std::string& name_shown, const char* option, size_t size) {
  const auto line = std::make_unique<char[]>(size);
  const size_t length = format(line.get(), size, "unknown option %s (see --appimage-help)", option);
  const std::string whole = name_shown + ": unknown option " + option + " (see --appimage-help)";
  FUZZ_CHECK(length < size && line[length] == '\0' && length >= 1 && line[length - 1] == '\n');
  const std::string text(line.get(), length - 1);
  if (whole.size() <= size - 2) {
    FUZZ_CHECK(text == whole);
  } else {
    FUZZ_CHECK(text.size() == size - 2);
    FUZZ_CHECK(text.ends_with("..."));
    FUZZ_CHECK(whole.starts_with(text.substr(0, text.size() - 3)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces;
  std::string_view rest = veloran::fuzz::as_text(data, size);
  for (size_t cut; pieces.size() <= kMaxArguments && (cut = rest.find('\x1F')) != std::string_view::npos;) {
    pieces.emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  pieces.emplace_back(rest);
  // Strings end at a NUL, as they do on a real command line.
  for (auto& piece : pieces) piece.resize(std::strlen(piece.c_str()));
  const std::string& extract_and_run = pieces[0];
  std::vector<char*> argv;
  for (size_t i = 1; i < pieces.size(); ++i) argv.push_back(pieces[i].data());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  const runtime_options options = parse_options(argc, argv.data(), extract_and_run.c_str());
  const bool ours = argc >= 2 && std::string_view(argv[1]).starts_with("--appimage-");
  FUZZ_CHECK(options.argv0 != nullptr && (argc == 0 || options.argv0 == argv[0]));
  FUZZ_CHECK((options.option != nullptr) == ours);
  if (ours) FUZZ_CHECK(options.option == argv[1]);
  const std::string_view option = ours ? argv[1] : "";
  switch (options.action) {
    case RUN_MOUNTED:
    case RUN_EXTRACTED: {
      const bool extracted = option == "--appimage-extract-and-run" || (!ours && extract_and_run == "1");
      FUZZ_CHECK((options.action == RUN_EXTRACTED) == extracted);
      FUZZ_CHECK(!ours || extracted);
      // AppRun's list: [0] is its own, the rest is what it was given,
      // ending where argv ends.
      const size_t first = option == "--appimage-extract-and-run" ? 2 : 1;
      FUZZ_CHECK(options.arguments != nullptr);
      if (argc == 0) {
        FUZZ_CHECK(options.arguments[1] == nullptr);
      } else {
        FUZZ_CHECK(options.arguments == argv.data() + first - 1);
      }
      break;
    }
    case EXTRACT:
      FUZZ_CHECK(option == "--appimage-extract");
      FUZZ_CHECK(options.pattern == (argc > 2 ? argv[2] : nullptr));
      break;
    case SHOW_HELP: FUZZ_CHECK(option == "--appimage-help"); break;
    case SHOW_OFFSET: FUZZ_CHECK(option == "--appimage-offset"); break;
    case UNKNOWN_OPTION: {
      FUZZ_CHECK(ours && option != "--appimage-help" && option != "--appimage-offset" &&
                 option != "--appimage-extract" && option != "--appimage-extract-and-run");
      messages_set_name(options.argv0);
      std::string name = options.argv0;
      if (const size_t slash = name.rfind('/'); slash != std::string::npos && slash + 1 < name.size())
        name.erase(0, slash + 1);
      if (name.empty()) name = "runtime";
      name.resize(std::min(name.size(), kNameShown));
      for (const size_t line_size : {size_t{8}, size_t{64}, size_t{300}, size_t{MESSAGE_LINE_MAX + 1}})
        check_message(name, options.option, line_size);
      // the name points into this input, which goes now
      messages_set_name("runtime");
      break;
    }
  }
  return 0;
}
