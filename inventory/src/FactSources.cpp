#include "FactSources.h"

namespace inventory {

std::wstring DiskSizeList() {
  return L"''";
}

FactTexts CollectFactTexts(const std::wstring&) {
  return FactTexts{};
}

}  // namespace inventory
