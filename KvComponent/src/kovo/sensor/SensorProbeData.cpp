/*
 * Decodes fixed-width sensor names and sizes the record caches.
 */
#include "SensorProbeData.h"

#include "plat/text.h"

namespace mirel {

std::wstring BasicProbeData<wchar_t>::Name() const {
  size_t length = 0;
  // Testing the bound first stops a field without a NUL at 32.
  while (length < kSensorNameUnits && name[length] != u'\0')
    ++length;
  return plat::FromUtf16(std::u16string_view(name, length));
}

void SensorPackage::Resize(uint32_t newCount) {
  count = newCount;
  // Unlike resize, assign also zeroes entries already held.
  records.assign(newCount, ProbeDataW{});
  saved.assign(newCount, AppSensorData{});
}

}  // namespace mirel
