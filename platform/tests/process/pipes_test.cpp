/*
 * Exercises the named pipe server through the Win32 client calls, with both ends in one process. A
 * helper thread accepts connections and answers each request, while the test's thread connects,
 * sends and checks the reply, the byte count and the last error. The server object must outlive
 * that thread, so the first test joins it before the server goes out of scope. The second test has
 * no helper thread, since the calls it makes are expected to fail before reaching a server.
 */
#include <gtest/gtest.h>

#include <thread>

#include "plat/pipe_server.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

constexpr wchar_t kPipe[] = L"\\\\.\\PIPE\\Kovo Test Pipe";

// Serves `count` requests, answering each with its bytes reversed and the client's process id.
std::thread Serve(plat::NamedPipeServer* server, int count, uint32_t* clientPid) {
  return std::thread([server, count, clientPid] {
    // The count moves only after a reply is written, so a connection that closes without a
    // readable request goes back to Accept and uses up no turn.
    for (int served = 0; served < count;) {
      auto connection = server->Accept(10000);
      if (connection == nullptr)
        return;
      std::string request;
      if (!connection->Read(&request, 64))
        continue;
      *clientPid = connection->ClientProcessId();
      connection->Write(std::string(request.rbegin(), request.rend()));
      ++served;
    }
  });
}

TEST(NamedPipeTest, OneRequestOneReplyWithoutRegardToCase) {
  plat::testing::TempMachine machine;
  uint32_t error = 0;
  auto server = plat::NamedPipeServer::Create(L"\\\\.\\pipe\\kovo test PIPE", &error);
  ASSERT_NE(server, nullptr) << error;
  // Pipe names ignore case, so this second server collides with the first and is refused as busy.
  EXPECT_EQ(plat::NamedPipeServer::Create(kPipe, &error), nullptr);
  EXPECT_EQ(error, static_cast<uint32_t>(ERROR_PIPE_BUSY));
  uint32_t clientPid = 0;
  std::thread serving = Serve(server.get(), 2, &clientPid);
  EXPECT_TRUE(WaitNamedPipeW(kPipe, NMPWAIT_USE_DEFAULT_WAIT));
  char reply[8] = {};
  DWORD read = 0;
  ASSERT_TRUE(CallNamedPipeW(kPipe, const_cast<char*>("abc"), 3, reply, sizeof(reply), &read,
                             NMPWAIT_WAIT_FOREVER));
  EXPECT_EQ(std::string(reply, read), "cba");
  EXPECT_EQ(clientPid, GetCurrentProcessId());
  // A reply longer than the buffer fills it and says so.
  EXPECT_FALSE(CallNamedPipeW(kPipe, const_cast<char*>("123456"), 6, reply, 4, &read, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // "123456" comes back as "654321"; four bytes of room keep "6543", and read is 4 despite the
  // failure.
  EXPECT_EQ(std::string(reply, read), "6543");
  serving.join();
}

TEST(NamedPipeTest, MissingServerAndBadNames) {
  plat::testing::TempMachine machine;
  char reply[4];
  DWORD read = 0;
  struct {
    const wchar_t* name;
    DWORD error;
  } cases[] = {
      {kPipe, ERROR_FILE_NOT_FOUND},
      {L"\\\\server\\pipe\\x", ERROR_BAD_NETPATH},
      {L"\\\\.\\nopipe\\x", ERROR_INVALID_NAME},
      {L"C:\\x", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(CallNamedPipeW(c.name, const_cast<char*>("a"), 1, reply, 4, &read, 0));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(WaitNamedPipeW(kPipe, 0));
  {
    auto server = plat::NamedPipeServer::Create(kPipe, nullptr);
    ASSERT_NE(server, nullptr);
  }
  // The server is gone with its object: the pipe no longer exists.
  EXPECT_FALSE(CallNamedPipeW(kPipe, const_cast<char*>("a"), 1, reply, 4, &read, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
