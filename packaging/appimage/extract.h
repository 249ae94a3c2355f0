/* Writes the image's files into a directory, keeping modes, times and links. */
#ifndef APPIMAGE_EXTRACT_H
#define APPIMAGE_EXTRACT_H

#include "image.h"

#include <stdbool.h>

struct extract_options {
  /* shell pattern on paths like "usr/bin/x", where * and ? do not match a
     slash (a matching directory brings everything in it); NULL takes all */
  const char *pattern;
  const char *shown_as; /* printed before each extracted path on stdout; NULL is quiet */
  size_t extracted;     /* out: how many entries were written */
};

/* Extracts into dest (made when missing; an existing directory is written
   into, a link or a file there is refused). False after a message; a partial
   tree may remain. */
bool extract_image(struct image *image, const char *dest, struct extract_options *options);

/* Removes a tree written by extract_image, read-only directories included. */
void remove_tree(const char *path);

#endif
