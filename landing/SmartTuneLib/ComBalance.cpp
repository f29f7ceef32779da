#include "ComBalance.h"

namespace smarttune {
namespace {

// Static TLS: SmartTuneLib is loaded at run time, and dynamic TLS of such modules trips the leak
// checker's thread walk.
[[gnu::tls_model("initial-exec")]] thread_local int succeededInitializations = 0;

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
