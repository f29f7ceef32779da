// Runs every seed of the walker's fuzz corpus through the fuzz entry point, so the target builds
// and its seeds stay clean in every build (the sanitizer build included).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(DmiWalkFuzzCorpus, EverySeedWalksCleanly) {
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DMI_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              0)
        << entry.path();
    ++seeds;
  }
  EXPECT_GT(seeds, 0u);
}
