// A module with a process-wide singleton of its own. Built into two modules, each keeps its own
// instance, as two Windows modules with a copy of the same code do.
#include "win32.h"

namespace {

class Counter {
 public:
  static Counter& Instance() {
    static Counter instance;
    return instance;
  }
  int Increment() { return ++value_; }

 private:
  int value_ = 0;
};

}  // namespace

KOVO_EXPORT_C void* SingletonAddress() {
  return &Counter::Instance();
}
KOVO_EXPORT_C int IncrementCounter() {
  return Counter::Instance().Increment();
}
