// The reference probe: the same Windows API cases built against the real headers (MinGW-w64, run
// under Wine) and against the layer; run-reference compares what the two print.
#include "probe_output.h"

int main() {
  CreateDirectoryW(reference::Scratch(), nullptr);
  reference::ProfileCases();
  reference::RegistryCases();
  reference::PathCases();
  reference::CommandLineCases();
  reference::TextCases();
  reference::FormatCases();
  reference::FileCases();
  reference::TimeCases();
  reference::VariantCases();
  std::fflush(stdout);
  return 0;
}
