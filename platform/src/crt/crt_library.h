// The C library's own definitions of the calls that the layer replaces for the whole process.
#pragma once

namespace plat::crt {

// The C library's own `name`, looked up in the C library itself: a process may load the layer
// before or after the C library (a program that links only a deliverable loads the C library
// first), and only the C library's handle finds its definition in both. A call that the C
// library lacks ends the process with a message naming it rather than a jump to nowhere.
void* LibraryCall(const char* name);

template <typename Call>
Call LibraryCall(const char* name) {
  return reinterpret_cast<Call>(LibraryCall(name));
}

}  // namespace plat::crt
