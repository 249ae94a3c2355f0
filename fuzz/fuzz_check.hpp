#pragma once
// What every fuzz target shares: a check that stops the run with the
// condition that failed, and the split of an input into fields.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

// A failed property is a crash to libFuzzer, which then keeps the input.
#define FUZZ_CHECK(condition)                                                                        \
  do {                                                                                               \
    if (!(condition)) {                                                                              \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                                  \
    }                                                                                                \
  } while (false)

namespace veloran::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each byte 0x1F (the ASCII unit separator) into at most
// `count` fields, the last taking the rest; missing fields are empty. Seeds
// stay readable, and every other byte, NUL and line breaks included, can
// appear inside a field.
inline std::vector<std::string_view> fields(const uint8_t* data, size_t size, size_t count) {
  std::string_view rest = as_text(data, size);
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const size_t cut = rest.find('\x1F');
    if (cut == std::string_view::npos) break;
    out.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  out.push_back(rest);
  out.resize(count);
  return out;
}

}  // namespace veloran::fuzz
