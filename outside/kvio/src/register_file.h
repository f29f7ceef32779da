// The simulated hardware behind the I/O driver stand-in: model-specific registers per logical
// processor, the CPU's overclocking mailbox (MSR 0x150), PCI configuration space through ports
// 0xCF8/0xCFC, the CMOS through ports 0x70/0x71. Its starting state is the "hardware" section of
// machine.json; what programs write is kept in <root>/hardware/kvio-state.json so every process
// of the machine sees one register file, and every access is a JSON line of
// <root>/hardware/kvio-journal.jsonl. No real register or port is ever touched.
#pragma once

#include <cstdint>
#include <string>

namespace kvio_standin {

class RegisterFile {
 public:
  // module: the file name of the driver library that makes the calls, for the journal.
  explicit RegisterFile(std::string module) : module_(std::move(module)) {}

  // False when the machine has no root or its description turns the driver off
  // ("hardware.ioDriver": false).
  bool Open();
  // False for a register the processor does not have (never set and not described).
  bool ReadMsr(uint32_t index, uint64_t* value);
  bool WriteMsr(uint32_t index, uint64_t value);
  uint8_t InPortByte(uint16_t port);
  void OutPortByte(uint16_t port, uint8_t value);
  uint32_t InPortDword(uint16_t port);
  void OutPortDword(uint16_t port, uint32_t value);
  // Records a physical-memory mapping in the journal.
  void NoteMapping(uint64_t address, uint32_t length, bool mapped);

 private:
  std::string module_;
};

}  // namespace kvio_standin
