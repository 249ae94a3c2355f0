// Where the AppImage runtime finds its squashfs image: the end of the
// section header table named by the ELF header at the file's start. An
// offset is found only in a whole header of a known class, never past
// INT64_MAX, and equals the header's fields read here byte by byte.
//
// Input: the file's first bytes.

#include <cstdint>

#include "fuzz/fuzz_check.hpp"

extern "C" {
#include "offset.h"
}

namespace {

uint64_t field(const uint8_t* data, size_t at, size_t width, bool big) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    const uint64_t byte = data[at + i];
    value |= byte << (8 * (big ? width - 1 - i : i));
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t offset = 0;
  const char* why = offset_from_header(data, size, &offset);
  const bool elf = size >= 16 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F';
  const bool wide = elf && data[4] == 2, narrow = elf && data[4] == 1;
  const size_t header = wide ? 64 : 52;
  if (!(wide || narrow) || size < header) {
    FUZZ_CHECK(why != nullptr);
    return 0;
  }
  const bool big = data[5] == 2;
  const uint64_t table = wide ? field(data, 40, 8, big) : field(data, 32, 4, big);
  const uint64_t entry = field(data, wide ? 58 : 46, 2, big);
  const uint64_t count = field(data, wide ? 60 : 48, 2, big);
  const unsigned __int128 end = static_cast<unsigned __int128>(table) + count * entry;
  if (end > INT64_MAX) {
    FUZZ_CHECK(why != nullptr);
  } else {
    FUZZ_CHECK(why == nullptr && offset == end);
  }
  return 0;
}
