#include "crt_library.h"

#include <dlfcn.h>
#include <gnu/lib-names.h>

#include <cstdio>
#include <cstdlib>

namespace plat::crt {

namespace {

[[noreturn]] void Missing(const char* name) {
  const char* reason = dlerror();
  std::fprintf(stderr, "kvwin32: the C library's %s was not found (%s)\n", name,
               reason != nullptr ? reason : "no definition");
  std::abort();
}

}  // namespace

void* LibraryCall(const char* name) {
  // Never closed: the calls it answers are made until the last destructor of the process runs.
  // RTLD_NOLOAD: the C library is always loaded already, and this must not load another one.
  static void* const library = dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr)
    Missing(name);
  void* call = dlsym(library, name);
  if (call == nullptr)
    Missing(name);
  return call;
}

}  // namespace plat::crt
