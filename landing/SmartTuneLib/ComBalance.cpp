/*
 * Pairs CoInitialize with CoUninitialize through a thread-local counter that never drops below
 * zero, so surplus uninitialise calls return without touching COM.
 */
#include "ComBalance.h"

namespace smarttune {
namespace {

thread_local int succeededInitializations = 0;

}  // namespace

HRESULT InitializeThreadCom() {
  HRESULT result = CoInitialize(nullptr);
  if (SUCCEEDED(result))
    ++succeededInitializations;
  return result;
}

void UninitializeThreadCom() {
  if (succeededInitializations == 0)
    return;
  --succeededInitializations;
  CoUninitialize();
}

}  // namespace smarttune
