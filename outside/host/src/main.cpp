// zhfhost: the host stand-in's console program; README.md gives its command line.
#include <cstdio>
#include <exception>

#include "plat/text.h"
#include "zhfhost/host.h"

// Converts the arguments after the program name from UTF-8 to wide strings and gives them to
// RunCommandLine with two line writers, for stdout and stderr. Its return value becomes the exit
// code, and a std::exception becomes one stderr line and exit code 1.
int main(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(plat::FromUtf8(argv[i]));
  try {
    auto to = [](FILE* stream) {
      return [stream](const std::wstring& line) {
        const std::string text = plat::ToUtf8(line);
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fputc('\n', stream);
        std::fflush(stream);
      };
    };
    return zhfhost::RunCommandLine(arguments, to(stdout), to(stderr));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zhfhost: %s\n", error.what());
    return 1;
  }
}
