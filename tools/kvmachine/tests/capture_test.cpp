/*
 * Tests the readers of Linux hardware facts against a made-up /proc and /sys in a scratch folder,
 * so the results do not depend on the computer that runs them. The fixture writes the files, and
 * the readers get the scratch folder as their root. One test compares the resulting sections with
 * the written facts; the other captures an empty folder and checks that the description can still
 * be planned.
 */
#include <gtest/gtest.h>

#include "capture.h"
#include "description.h"
#include "linux_facts.h"
#include "scratch_folder.h"

namespace kvmachine {
namespace {

using nlohmann::json;
using testing::ScratchFolder;

// A /proc and /sys of a small machine: two cores with two threads each, an NVMe SSD, a hard disk,
// a loop device, a wired adapter on PCI and the loopback interface.
class LinuxFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string cpuinfo;
    for (int cpu = 0; cpu < 4; ++cpu) {
      cpuinfo += "processor\t: " + std::to_string(cpu) +
                 "\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 97\n"
                 "model name\t: AMD Ryzen 7 7700X 8-Core Processor\nstepping\t: 2\n"
                 "physical id\t: 0\ncore id\t\t: " +
                 std::to_string(cpu / 2) + "\n\n";
    }
    scratch_.Write("proc/cpuinfo", cpuinfo);
    scratch_.Write("proc/meminfo", "MemTotal:       32768000 kB\nMemFree:  100 kB\n");
    // The trailing spaces in the model are deliberate; the test expects them trimmed.
    WriteDisk("nvme0n1", "Fast SSD 1TB  ", "1953525168", "0", "4096");
    WriteDisk("sda", "Slow Disk", "3907029168", "1", "512");
    // The loop device gets a size but no device folder, and the test expects it to be left out of
    // the disks.
    scratch_.Write("sys/block/loop0/size", "100");
    scratch_.Write("sys/class/net/eth0/type", "1");
    scratch_.Write("sys/class/net/eth0/address", "52:54:00:ab:cd:ef");
    scratch_.Write("sys/class/net/eth0/operstate", "up");
    scratch_.Write("sys/devices/pci0000:00/0000:05:00.1/vendor", "0x8086");
    // As in a real /sys, the adapter's device is a link to its PCI folder, whose name 0000:05:00.1
    // carries the bus, device and function that the test expects in "location".
    std::filesystem::create_directory_symlink(scratch_.Path("sys/devices/pci0000:00/0000:05:00.1"),
                                              scratch_.Path("sys/class/net/eth0/device"));
    // The loopback interface has no device link, and the test expects it to be left out of the
    // adapters.
    scratch_.Write("sys/class/net/lo/address", "00:00:00:00:00:00");
  }
  void WriteDisk(const std::string& name, const std::string& model, const std::string& sectors,
                 const std::string& rotational, const std::string& sectorSize) {
    scratch_.Write("sys/block/" + name + "/device/model", model);
    scratch_.Write("sys/block/" + name + "/size", sectors);
    scratch_.Write("sys/block/" + name + "/queue/rotational", rotational);
    scratch_.Write("sys/block/" + name + "/queue/logical_block_size", sectorSize);
  }

  ScratchFolder scratch_;
};

TEST_F(LinuxFactsTest, ReadsTheMachineAsItsDescriptionSections) {
  json cpu = ReadCpuSection(scratch_.path());
  EXPECT_EQ(cpu["vendor"], "AuthenticAMD");
  EXPECT_EQ(cpu["brand"], "AMD Ryzen 7 7700X 8-Core Processor");
  EXPECT_EQ(cpu["logicalProcessors"], 4);
  EXPECT_EQ(cpu["cores"], 2);
  // Family 25 is 0xF plus an extended family of 0xA, and model 97 is 0x61, split into extended 6
  // and base 1. With stepping 2, the fields line up as A, 6, 0, F, 1, 2.
  EXPECT_EQ(cpu["signature"], 0xA60F12);  // family 19h, model 61h, stepping 2

  EXPECT_EQ(ReadMemorySection(scratch_.path())["totalBytes"], 32768000ull * 1024);

  json disks = ReadDisksSection(scratch_.path());
  // ASSERT stops the test here on a wrong count, before the indexing below, and prints the section
  // read.
  ASSERT_EQ(disks.size(), 2u) << disks.dump();
  EXPECT_EQ(disks[0]["deviceId"], "\\\\.\\PHYSICALDRIVE0");
  EXPECT_EQ(disks[0]["model"], "Fast SSD 1TB");
  // The size file counts units of 512 bytes whatever the logical block size is, so this disk with
  // 4096-byte sectors is still multiplied by 512, giving 1000204886016 bytes.
  EXPECT_EQ(disks[0]["sizeBytes"], 1953525168ull * 512);
  EXPECT_EQ(disks[0]["bytesPerSector"], 4096);
  EXPECT_EQ(disks[0]["mediaType"], "SSD");
  EXPECT_EQ(disks[0]["busType"], "NVMe");
  EXPECT_EQ(disks[1]["mediaType"], "HDD");
  EXPECT_EQ(disks[1]["deviceId"], "\\\\.\\PHYSICALDRIVE1");

  json network = ReadNetworkSection(scratch_.path());
  ASSERT_EQ(network.size(), 1u) << network.dump();
  EXPECT_EQ(network[0]["name"], "eth0");
  // The fixture wrote the address in lower case; the section gives it in upper case.
  EXPECT_EQ(network[0]["macAddress"], "52:54:00:AB:CD:EF");
  EXPECT_EQ(network[0]["connected"], true);
  EXPECT_EQ(network[0]["location"], "PCI bus 5, device 0, function 1");
}

TEST_F(LinuxFactsTest, AMachineWithoutTheseFilesGivesAnEmptyButValidDescription) {
  ScratchFolder empty;
  json description = CaptureDescription(empty.path());
  EXPECT_FALSE(description.contains("cpu"));
  EXPECT_TRUE(description["disks"].empty());
  // The captured description goes straight into planning, which shows that the absent sections are
  // not required there.
  EXPECT_NO_THROW(PlanFromDescription(description, description.dump(), ""));
}

}  // namespace
}  // namespace kvmachine
