/* Empty sections that readers of the format look for by name: update
   information and a signature, neither of which this project fills in.
   "retain" keeps them through the linker's garbage collection. */
__attribute__((section(".upd_info"), used, retain)) static const char update_information[1024];
__attribute__((section(".sha256_sig"), used, retain)) static const char signature[1024];
