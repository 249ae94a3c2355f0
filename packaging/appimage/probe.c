/* Asks libappimage, a third-party reader, about an AppImage:
     probe APPIMAGE
   prints "type N" (2 for a type-2 AppImage, -1 for none) and one
   "file PATH" line per file or folder it lists in the image. */
#include <appimage/appimage.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  printf("type %d\n", appimage_get_type(argv[1], false));
  char **files = appimage_list_files(argv[1]);
  for (char **file = files; file != NULL && *file != NULL; file++) printf("file %s\n", *file);
  appimage_string_list_free(files);
  return 0;
}
