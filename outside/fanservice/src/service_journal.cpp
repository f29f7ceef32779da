#include "service_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include "service_state.h"

namespace fan_service {

void JournalLine(const std::string& op, const std::string& member, const nlohmann::json& arguments,
                 HRESULT hr) {
  nlohmann::json line = {{"op", op},
                         {"member", member},
                         {"args", arguments},
                         {"hr", static_cast<uint32_t>(hr)},
                         {"pid", getpid()}};  // which caller, when several processes switch fans
  std::string text = line.dump() + "\n";
  int fd = open((ServiceState::Folder() + "/journal.jsonl").c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  ssize_t ignored = write(fd, text.data(), text.size());  // one write keeps lines whole
  (void)ignored;
  close(fd);
}

}  // namespace fan_service
