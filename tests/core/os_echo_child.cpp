// Child program of the OS service tests: prints each argument on its own line
// between brackets, one line on standard error, and exits with the number of
// arguments, so the parent can check what reached it.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  std::fprintf(stderr, "stderr line\n");
  return argc - 1;
}
