/*
 * Computes where an ELF file's own content ends, which is where the appended image starts. The end
 * is taken as that of the section header table, for either class and byte order. image_offset
 * reads the header and prints the reason when offset_from_header returns one.
 */
#include "offset.h"

#include "messages.h"

#include <elf.h>
#include <endian.h>
#include <string.h>
#include <unistd.h>

/* The result is widened to 64 bits, so later sums and products are not done in int. */
static uint64_t host16(uint16_t v, int big) { return big ? be16toh(v) : le16toh(v); }
static uint64_t host32(uint32_t v, int big) { return big ? be32toh(v) : le32toh(v); }
static uint64_t host64(uint64_t v, int big) { return big ? be64toh(v) : le64toh(v); }

const char *offset_from_header(const unsigned char *start, size_t size, uint64_t *offset) {
  if (size < EI_NIDENT || memcmp(start, ELFMAG, SELFMAG) != 0)
    return "this file is not an ELF executable, so it has no image offset";
  int big = start[EI_DATA] == ELFDATA2MSB;
  uint64_t table, count, entry;
  if (start[EI_CLASS] == ELFCLASS64) {
    Elf64_Ehdr header;
    if (size < sizeof header) return "this file's ELF header is cut short";
    memcpy(&header, start, sizeof header);
    table = host64(header.e_shoff, big);
    count = host16(header.e_shnum, big);
    entry = host16(header.e_shentsize, big);
  } else if (start[EI_CLASS] == ELFCLASS32) {
    Elf32_Ehdr header;
    if (size < sizeof header) return "this file's ELF header is cut short";
    memcpy(&header, start, sizeof header);
    table = host32(header.e_shoff, big);
    count = host16(header.e_shnum, big);
    entry = host16(header.e_shentsize, big);
  } else {
    return "this file has an unknown ELF class, so it has no image offset";
  }
  /* both 16-bit, so the table's size cannot overflow; its end can */
  uint64_t table_size = count * entry;
  /* Compared by subtraction so that the check itself cannot wrap. A table at 10000 with 30 entries
     of 64 bytes gives 11920. */
  if (table > (uint64_t)INT64_MAX - table_size)
    return "this file's ELF header puts the section header table beyond any file's end";
  *offset = table + table_size;
  return NULL;
}

off_t image_offset(int fd) {
  /* The 64-bit header is the larger one, so this holds either class. */
  unsigned char start[sizeof(Elf64_Ehdr)];
  ssize_t got = pread(fd, start, sizeof start, 0);
  uint64_t offset = 0;
  const char *why = offset_from_header(start, got > 0 ? (size_t)got : 0, &offset);
  if (why != NULL) {
    say("%s", why);
    return -1;
  }
  return (off_t)offset;
}
