/* Where the squashfs image starts in an AppImage: right after the runtime's
   section header table, which the linker puts last in the ELF file. */
#ifndef APPIMAGE_OFFSET_H
#define APPIMAGE_OFFSET_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* The offset from the file's first bytes (size of them, as many as an ELF
   header takes or fewer when the file is shorter). NULL when it is found;
   otherwise why the file has none. The offset is at most INT64_MAX. */
const char *offset_from_header(const unsigned char *start, size_t size, uint64_t *offset);

/* The same for the file open at fd: -1 after a message when it has none. */
off_t image_offset(int fd);

#endif
