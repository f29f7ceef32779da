// A program for the checked file's start tests, built twice like the probe module: it appends its
// answer and its arguments to the host file that its first argument names, so a test sees which
// of the two ran and with what.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  FILE* out = std::fopen(argv[1], "a");
  if (out == nullptr)
    return 3;
  std::fputs(SIGNER_PROBE_ANSWER, out);
  for (int i = 2; i < argc; ++i)
    std::fprintf(out, " %s", argv[i]);
  std::fputs("\n", out);
  std::fclose(out);
  return 0;
}
