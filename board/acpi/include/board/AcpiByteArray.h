// How a caller's byte buffer travels to the ACPI service and back: a one-dimensional SAFEARRAY of
// VT_I1 with as many elements as the buffer's capacity, inside a VARIANT that the call takes by
// reference. The service may write into the array or replace it with another one; the copy back
// never takes more than the service reported, the caller's capacity or the array that the VARIANT
// holds after the call.
#pragma once

#include <cstdint>

#include "win32.h"

class AcpiByteArray {
 public:
  AcpiByteArray();
  ~AcpiByteArray();  // clears the VARIANT, which destroys whichever array it then holds
  AcpiByteArray(const AcpiByteArray&) = delete;
  AcpiByteArray& operator=(const AcpiByteArray&) = delete;

  // A new array of `capacity` elements (zeroed); false when it cannot be made.
  bool Allocate(uint32_t capacity);
  // Copies `capacity` bytes of the buffer into the array made by Allocate.
  bool Fill(const uint8_t* buffer, uint32_t capacity);
  bool Create(const uint8_t* buffer, uint32_t capacity) {
    return Allocate(capacity) && Fill(buffer, capacity);
  }
  // The VARIANT that holds the array; the call gets a VT_BYREF | VT_VARIANT pointing at it.
  VARIANT* Holder() { return &holder_; }
  // Copies the array's bytes back into the buffer: at most `reported`, `capacity` and the
  // array's element count. Returns the number of bytes copied (0 when the VARIANT holds no byte
  // array any more).
  uint32_t CopyBack(uint8_t* buffer, uint32_t capacity, uint32_t reported);

 private:
  VARIANT holder_;
};
