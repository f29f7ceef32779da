// A module loaded from its open file is opened by the descriptor's name, so the loader's "own
// folder" ($ORIGIN) of that module is the descriptor folder, not the folder it was installed in.
// Windows looks for a library's dependencies beside it first; so before such a load the
// libraries it needs that stand beside it are loaded from there, and the module then finds them
// by their names. The file's dynamic section is outside input: every offset is checked against
// the file before it is read.
#include "module_neighbours.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace plat {
namespace {

constexpr size_t kMostProgramHeaders = 256;
constexpr size_t kMostDynamicEntries = 4096;
constexpr size_t kLongestName = 255;

bool ReadAt(int fd, uint64_t offset, void* into, size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got <= 0)
      return false;
    bytes += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

// The file offset of a virtual address, through the loadable segment that holds it.
bool FileOffsetOf(const std::vector<Elf64_Phdr>& segments, uint64_t address, uint64_t* offset) {
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
        address - segment.p_vaddr < segment.p_filesz) {
      *offset = segment.p_offset + (address - segment.p_vaddr);
      return true;
    }
  }
  return false;
}

// The names the module lists as needed; empty for anything that is no 64-bit ELF file.
std::vector<std::string> NeededNames(int fd) {
  Elf64_Ehdr header{};
  if (!ReadAt(fd, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
      header.e_phnum == 0 || header.e_phnum > kMostProgramHeaders)
    return {};
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!ReadAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr)))
    return {};
  const Elf64_Phdr* dynamic = nullptr;
  for (const Elf64_Phdr& segment : segments)
    if (segment.p_type == PT_DYNAMIC)
      dynamic = &segment;
  if (dynamic == nullptr)
    return {};
  const size_t count =
      std::min<uint64_t>(dynamic->p_filesz / sizeof(Elf64_Dyn), kMostDynamicEntries);
  std::vector<Elf64_Dyn> entries(count);
  if (!ReadAt(fd, dynamic->p_offset, entries.data(), count * sizeof(Elf64_Dyn)))
    return {};
  uint64_t strings = 0;
  uint64_t stringsSize = 0;
  std::vector<uint64_t> needed;
  for (const Elf64_Dyn& entry : entries) {
    if (entry.d_tag == DT_NULL)
      break;
    if (entry.d_tag == DT_STRTAB)
      strings = entry.d_un.d_ptr;
    else if (entry.d_tag == DT_STRSZ)
      stringsSize = entry.d_un.d_val;
    else if (entry.d_tag == DT_NEEDED)
      needed.push_back(entry.d_un.d_val);
  }
  uint64_t stringsOffset = 0;
  if (needed.empty() || !FileOffsetOf(segments, strings, &stringsOffset))
    return {};
  std::vector<std::string> names;
  for (uint64_t at : needed) {
    if (at >= stringsSize)
      continue;
    char name[kLongestName + 1] = {};
    const size_t length = std::min<uint64_t>(stringsSize - at, kLongestName);
    if (!ReadAt(fd, stringsOffset + at, name, length))
      continue;
    names.emplace_back(name, strnlen(name, length));
  }
  return names;
}

}  // namespace

NeighbourLibraries::NeighbourLibraries(int fd, const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos)
    return;
  const std::string folder = hostPath.substr(0, slash + 1);
  for (const std::string& name : NeededNames(fd)) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      continue;
    const std::string path = folder + name;
    struct stat found {};
    if (stat(path.c_str(), &found) != 0 || !S_ISREG(found.st_mode))
      continue;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
      handles_.push_back(handle);
  }
}

// The module holds its own reference to each library it found here.
NeighbourLibraries::~NeighbourLibraries() {
  for (void* handle : handles_)
    dlclose(handle);
}

}  // namespace plat
