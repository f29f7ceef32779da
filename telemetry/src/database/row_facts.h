// What row insertion knows of the device. Each fact is asked of the host until it has been
// answered once and is kept only from a successful answer; one lock guards them all, and every
// reader works on a snapshot, so a row never mixes facts of two moments.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace usage {

struct RowFacts {
  std::wstring guid;         // quoted, as stored
  std::wstring modelName;    // quoted, as stored
  std::wstring brand;        // the quoted brand word; empty when the host's code names none
  std::wstring productLine;  // "NB", "DT", "NUC", "MBDT", or empty for another code
  uint32_t biosType = 1;
  uint32_t biosYear = 0;
  bool guidKnown = false;
  bool modelKnown = false;
  bool brandKnown = false;
  bool productLineKnown = false;
  bool biosKnown = false;
};

class RowFactsCache {
 public:
  RowFacts Snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return facts_;
  }
  // `change` is called with the facts under the lock.
  template <typename Change>
  void Update(Change change) {
    std::lock_guard<std::mutex> guard(lock_);
    change(facts_);
  }

 private:
  mutable std::mutex lock_;
  RowFacts facts_;
};

}  // namespace usage
