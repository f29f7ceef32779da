// The upload job against the server stand-in: one request or chunks, the statuses of the server's
// answers, resuming, and the results that reach the caller.
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "plat/clock.h"
#include "plat/trace_session.h"

#include "BigDataUploader/UploadManager.h"
#include "file_status_controller.h"
#include "upload_job_fixture.h"

namespace telemetrylink::testing {
namespace {

using uploadserver::Fault;
using uploadserver::FaultKind;

// A request's path without the upload's identifier that a finish request ends with.
std::string WithoutIdentifier(const std::string& path) {
  return path.find("finishupload") != std::string::npos ? path.substr(0, path.rfind('/') + 1)
                                                        : path;
}

constexpr GUID kTraceProvider = {
    0x6f6cf73e, 0x1f92, 0x5879, {0xf2, 0x20, 0xc4, 0xc1, 0x9b, 0x7e, 0x09, 0x37}};

// The pause that the job's trace announces ("Delay(ms): N"), if it did.
std::optional<uint32_t> AnnouncedPause() {
  std::ifstream in(plat::TraceFilePath(kTraceProvider));
  std::string line;
  const std::string mark = "Delay(ms): ";
  while (std::getline(in, line)) {
    const std::string text = nlohmann::json::parse(line)["fields"]["wstr"].get<std::string>();
    if (const size_t at = text.find(mark); at != std::string::npos)
      return static_cast<uint32_t>(std::stoul(text.substr(at + mark.size())));
  }
  return std::nullopt;
}

struct PausedJob {
  int32_t result = 0;
  std::optional<uint32_t> pause;  // announced, and waited for exactly that long
};

// Runs a job, moving the machine clock past its waits until it announces its closing pause; then
// checks that it is still waiting one millisecond before that pause ends, and ends it.
PausedJob RunJobThroughItsPause(const std::string& db) {
  std::remove(plat::TraceFilePath(kTraceProvider).c_str());
  EXPECT_TRUE(plat::EnableTraceSession(kTraceProvider, 5));
  const std::string path = "C:\\ProgramData\\Upload\\" + db;
  auto job = std::async(std::launch::async, [&] {
    return BigDataUploader::UploadManager::GetInstance()->DoUploadJob(db.c_str(), path.c_str(), "");
  });
  PausedJob outcome;
  while (job.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (!plat::WaitForTimedWaits(1, 50))
      continue;
    // The line comes before the wait: a thread waiting without it waits for something else.
    outcome.pause = AnnouncedPause();
    if (!outcome.pause) {
      plat::AdvanceMachineClock(3'000);
      continue;
    }
    plat::AdvanceMachineClock(*outcome.pause - 1);
    EXPECT_TRUE(plat::WaitForTimedWaits(1, 5'000)) << "the pause ended early";
    EXPECT_NE(job.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    plat::AdvanceMachineClock(1);
    break;
  }
  outcome.result = job.get();
  if (!outcome.pause)
    outcome.pause = AnnouncedPause();
  plat::DisableTraceSession(kTraceProvider);
  return outcome;
}

// Runs a job and moves the machine clock past its pauses, so no check waits them out.
int32_t RunJob(const std::string& db, const std::string& geo) {
  const std::string path = "C:\\ProgramData\\Upload\\" + db;
  auto job = std::async(std::launch::async, [&] {
    return BigDataUploader::UploadManager::GetInstance()->DoUploadJob(db.c_str(), path.c_str(),
                                                                      geo.c_str());
  });
  while (job.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (plat::WaitForTimedWaits(1, 50))
      plat::AdvanceMachineClock(3'000);
  }
  return job.get();
}

// Adds a controller on the same folder, so a test can either run the whole job through the manager
// or export first and call one upload method by itself to see its detailed status.
class UploadJobTest : public UploadFixture {
 protected:
  FileStatusController controller;
  void SetUp() override {
    // The base class creates the folder and starts the server, which the controller's methods
    // depend on.
    UploadFixture::SetUp();
    controller.folder = "C:\\ProgramData\\Upload\\";
  }
  // Exports and returns the text's name and size.
  std::pair<std::string, int64_t> Text(const std::string& db) {
    // Runs the real export, so the upload methods get the same kind of text as in a full job. The
    // size is measured on the stored file and is what the server is told.
    const std::string name = controller.TransferDB2TXT(db, "C:\\ProgramData\\Upload\\" + db);
    return {name, static_cast<int64_t>(ReadFile(folder + "/" + name).size())};
  }
};

TEST_F(UploadJobTest, ASmallDatabaseGoesInOneRequestAndArrivesWhole) {
  MakeDatabase("small.db", 50);
  EXPECT_EQ(BigDataUploader::UploadManager::GetInstance(),
            BigDataUploader::UploadManager::GetInstance());
  EXPECT_EQ(RunJob("small.db", "Unknown"), 102);
  const std::string text = ReadFile(folder + "/small.txt");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(server->StoredFile("small.txt"), text);
  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/FS/V2/upload");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Basic dGVzdDp0ZXN0");
  // Keys in byte order, no blanks.
  EXPECT_EQ(requests[0].body.rfind("{\"checksum\":\"", 0), 0u);
  EXPECT_NE(requests[0].body.find("\",\"filechunk\":\""), std::string::npos);
  EXPECT_NE(requests[0].body.find(
                "\",\"filename\":\"small.txt\",\"filesize\":" + std::to_string(text.size()) + "}"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder + "/small.db")) << "the caller removes it";
}

TEST_F(UploadJobTest, ALargeDatabaseGoesInChunksAndArrivesWhole) {
  MakeDatabase("large.db", 2600, 1000);  // about 2.6 MB of text
  EXPECT_EQ(RunJob("large.db", "CN"), 102);
  const std::string text = ReadFile(folder + "/large.txt");
  ASSERT_GT(text.size(), 2u * 1048576);
  EXPECT_EQ(server->StoredFile("large.txt"), text);
  std::vector<std::string> paths;
  for (const auto& request : server->Requests())
    paths.push_back(request.path.substr(0, request.path.rfind('/') + 1));
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/FS/V2/", "/api/FS/V2/", "/api/FS/V2/",
                                             "/api/FS/V2/", "/api/FS/V2/finishupload/"}));
  EXPECT_FALSE(std::filesystem::exists(folder + "/large.txt_MD5_0_1048576")) << "no chunk files";
  // A chunk body as the JSON writer would give it: keys in order, no blanks.
  for (const auto& request : server->Requests()) {
    if (request.path.find("uploadfilechunk") == std::string::npos)
      continue;
    const nlohmann::json body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body.dump(), request.body);
    EXPECT_EQ(body.size(), 3u);
  }
}

TEST_F(UploadJobTest, TheSingleRequestStatusFollowsTheServersAnswer) {
  MakeDatabase("one.db", 20);
  const auto [name, size] = Text("one.db");
  struct Case {
    Fault fault;
    int32_t status;
  };
  const Case cases[] = {
      {{FaultKind::kRawReply, "", R"({"status":"OK","uploadshift":3})"}, 18},
      {{FaultKind::kRawReply, "", R"({"status":"OK","uploadshift":3.0})"}, 18},
      {{FaultKind::kRawReply, "", R"({"status":"OK","uploadshift":5e0})"}, 20},
      {{FaultKind::kRawReply, "", R"({"status":"OK","uploadshift":3.5})"}, 2},  // no integer
      {{FaultKind::kRawReply, "", R"({"status":"OK","uploadshift":9})"}, 2},
      {{FaultKind::kRawReply, "", R"({"status":"1","uploadshift":0})"}, 2},
      {{FaultKind::kRawReply, "", R"({"status":"OK"})"}, 2},  // no shift: still accepted
      {{FaultKind::kRawReply, "", "{\"status\":\"OK\",\r\n\t\"uploadshift\":1}"}, 16},
      {{FaultKind::kStatus, "", "FILE_UPLOADED_FINISHED"}, 2},
      {{FaultKind::kStatus, "", "50"}, 2},
      {{FaultKind::kStatus, "", "3"}, 15},
      {{FaultKind::kStatus, "", "7"}, 14},
      {{FaultKind::kStatus, "", "X"}, 13},
      {{FaultKind::kHttpStatus, "", "", 500}, 13},
  };
  for (const Case& c : cases) {
    server->Inject(c.fault);
    EXPECT_EQ(controller.UploadingTXTBySingleAPI(name, size, ""), c.status) << c.fault.text;
  }
  server->Inject({FaultKind::kRawReply, "", "not json"});
  EXPECT_THROW(controller.UploadingTXTBySingleAPI(name, size, ""), std::exception);
}

TEST_F(UploadJobTest, TheChunkedStatusFollowsTheServersAnswers) {
  MakeDatabase("big.db", 2600, 1000);
  const auto [name, size] = Text("big.db");
  struct Case {
    Fault fault;
    int32_t status;
  };
  const Case cases[] = {
      {{FaultKind::kStatus, "inituploadfile", "UPLOAD_FINISHED"}, 2},
      {{FaultKind::kStatus, "inituploadfile", "7"}, 14},
      {{FaultKind::kStatus, "inituploadfile", "NO"}, 3},
      {{FaultKind::kSetOffset, "inituploadfile", "", -1}, 3},
      {{FaultKind::kShiftOffset, "inituploadfile", "", size + 1}, 3},
      {{FaultKind::kRawReply, "inituploadfile",
        R"({"status":"OK","fileuuid":"a/b?c","filesize":0})"},
       3},
      {{FaultKind::kStatus, "uploadfilechunk", "3"}, 15},
      {{FaultKind::kStatus, "uploadfilechunk", "BAD"}, 4},
      {{FaultKind::kStatus, "finishupload", "BAD"}, 5},
      {{FaultKind::kStatus, "finishupload", "3"}, 15},
      {{FaultKind::kStatus, "finishupload", "7"}, 14},
  };
  for (const Case& c : cases) {
    server->Inject(c.fault);
    EXPECT_EQ(controller.UploadingTXT(name, size, ""), c.status)
        << c.fault.pathPart << c.fault.text;
  }
  server->Inject({FaultKind::kRawReply, "inituploadfile", R"({"status":"OK","fileuuid":"x"})"});
  EXPECT_THROW(controller.UploadingTXT(name, size, ""), std::exception) << "no filesize";
}

TEST_F(UploadJobTest, ADropInTheMiddleOfAChunkResumesFromTheServersOffset) {
  MakeDatabase("resume.db", 2600, 1000);
  const auto [name, size] = Text("resume.db");
  // The first chunk arrives, the second breaks off in its body.
  server->Inject({FaultKind::kDropRequestBody, "uploadfilechunk", "", 0, 1, 1});
  // The broken chunk ends this attempt with 4; the method does not retry by itself. The next call
  // asks the server for its offset and completes the file.
  EXPECT_EQ(controller.UploadingTXT(name, size, ""), 4);
  EXPECT_EQ(controller.UploadingTXT(name, size, ""), 2);
  EXPECT_EQ(server->StoredFile(name), ReadFile(folder + "/" + name));
  size_t chunks = 0;
  for (const auto& request : server->Requests())
    chunks += request.path.find("uploadfilechunk") != std::string::npos ? 1 : 0;
  // The server holds 1048576 bytes after the first attempt, so the second sends chunks two and
  // three. Starting over would have made five requests in total.
  EXPECT_EQ(chunks, 4u) << "two before the drop, then the two from the server's offset";
}

TEST_F(UploadJobTest, ResultsOfTheEarlyExitsAndOfAFailedAttempt) {
  auto* manager = BigDataUploader::UploadManager::GetInstance();
  // A database that does not exist counts as done, with the same 102 as a finished upload but
  // without a request.
  EXPECT_EQ(manager->DoUploadJob("none.db", "C:\\ProgramData\\Upload\\none.db", ""), 102);
  EXPECT_TRUE(server->Requests().empty());

  const std::string empty = MakeDatabase("empty.db", 0);
  // A database without rows has its own result, 101, and no text is written.
  EXPECT_EQ(manager->DoUploadJob("empty.db", empty.c_str(), ""), 101);
  EXPECT_FALSE(std::filesystem::exists(folder + "/empty.txt"));

  const std::string rows = MakeDatabase("rows.db", 5);
  server->Inject({FaultKind::kRawReply, "", "{malformed"});
  EXPECT_EQ(manager->DoUploadJob("rows.db", rows.c_str(), ""), 999);

  machine.WriteDescription(nlohmann::json{{"network", {{{"name", "LAN"}, {"connected", false}}}}});
  // The failed attempt above left its text behind. It is removed so that the last check shows
  // whether the offline job exported anything.
  std::filesystem::remove(folder + "/rows.txt");
  // Without a connection the job stops with 107 before the export, so no text appears.
  EXPECT_EQ(manager->DoUploadJob("rows.db", rows.c_str(), ""), 107);
  EXPECT_FALSE(std::filesystem::exists(folder + "/rows.txt"));
}

TEST_F(UploadJobTest, TheServersAnswersReachTheCallerAsResults) {
  MakeDatabase("answers.db", 20);
  struct Case {
    Fault fault;
    int32_t result;
  };
  const Case cases[] = {
      {{FaultKind::kStatus, "", "7"}, 110},
      {{FaultKind::kStatus, "", "3"}, 111},
      {{FaultKind::kRawReply, "", R"({"status":"OK","uploadshift":3})"}, 114},
      {{FaultKind::kRawReply, "", R"({"status":"OK","uploadshift":3.0})"}, 114},
      {{FaultKind::kHttpStatus, "", "", 500}, 999},
  };
  for (const Case& c : cases) {
    server->Inject(c.fault);
    EXPECT_EQ(RunJob("answers.db", ""), c.result) << c.fault.text << c.fault.number;
  }
  // A text that cannot be stored is a failed attempt, not an empty database: the copy stays.
  std::filesystem::remove(folder + "/answers.txt");
  std::filesystem::create_directories(folder + "/answers.txt");
  EXPECT_EQ(RunJob("answers.db", ""), 999);
}

// A text one byte under 2 MiB goes in one request, one of 2 MiB in chunks.
TEST_F(UploadJobTest, TwoMebibytesIsTheFirstChunkedSize) {
  struct Case {
    int64_t size;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {2'097'151, {"/api/FS/V2/upload"}},
      {2'097'152,
       {"/api/FS/V2/inituploadfile", "/api/FS/V2/uploadfilechunk", "/api/FS/V2/uploadfilechunk",
        "/api/FS/V2/finishupload/"}},
  };
  for (const Case& c : cases) {
    // One row whose padding makes the exported text exactly the wanted size.
    const std::string db = "split" + std::to_string(c.size) + ".db";
    std::filesystem::remove(folder + "/" + db);
    MakeDatabase(db, 1, 1000);
    const int64_t base = Text(db).second;
    std::filesystem::remove(folder + "/" + db);
    MakeDatabase(db, 1, static_cast<size_t>(1000 + c.size - base));
    ASSERT_EQ(Text(db).second, c.size);
    const size_t before = server->Requests().size();
    EXPECT_EQ(RunJob(db, ""), 102) << c.size;
    std::vector<std::string> paths;
    const auto requests = server->Requests();
    for (size_t i = before; i < requests.size(); ++i)
      paths.push_back(WithoutIdentifier(requests[i].path));
    EXPECT_EQ(paths, c.paths) << c.size;
    EXPECT_EQ(server->StoredFile(uploadTextName(db)), ReadFile(folder + "/" + uploadTextName(db)));
  }
}

// Every attempt that reached the upload ends with a pause of 2 to 3 s, whatever its answer; the
// early exits end at once.
TEST_F(UploadJobTest, AttemptsThatReachedTheUploadPauseAndEarlyExitsDoNot) {
  MakeDatabase("paused.db", 5);
  MakeDatabase("empty.db", 0);
  struct Case {
    const char* name;
    const char* db;
    bool connected;
    std::optional<Fault> fault;
    int32_t result;
    bool pauses;
  };
  const Case cases[] = {
      {"accepted", "paused.db", true, std::nullopt, 102, true},
      {"server busy", "paused.db", true, Fault{FaultKind::kStatus, "", "7"}, 110, true},
      {"HTTP 500", "paused.db", true, Fault{FaultKind::kHttpStatus, "", "", 500}, 999, true},
      {"no database", "none.db", true, std::nullopt, 102, false},
      {"no rows", "empty.db", true, std::nullopt, 101, false},
      {"no network", "paused.db", false, std::nullopt, 107, false},
  };
  for (const Case& c : cases) {
    machine.WriteDescription(
        nlohmann::json{{"network", {{{"name", "LAN"}, {"connected", c.connected}}}}});
    if (c.fault)
      server->Inject(*c.fault);
    const PausedJob job = RunJobThroughItsPause(c.db);
    EXPECT_EQ(job.result, c.result) << c.name;
    ASSERT_EQ(job.pause.has_value(), c.pauses) << c.name;
    if (c.pauses) {
      EXPECT_GE(*job.pause, 2000u) << c.name;
      EXPECT_LE(*job.pause, 2999u) << c.name;
    }
  }
}

// With an upload type other than "TXT" a custom server takes the start request as before, the
// chunks on the version-1 path without the credential, and the finish on the version-1 path.
TEST_F(UploadJobTest, ACustomServerOfAnotherUploadTypeTakesChunksOnTheFirstVersionsPaths) {
  SetText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\RURuvOziz", L"BGSERVER_UPLOADTYPE", L"JSON");
  MakeDatabase("typed.db", 2600, 1000);
  const auto [name, size] = Text("typed.db");
  ASSERT_EQ(controller.UploadingTXT(name, size, ""), 2);
  EXPECT_EQ(server->StoredFile(name), ReadFile(folder + "/" + name));
  std::vector<std::pair<std::string, bool>> seen;  // path up to the identifier, credential sent
  for (const auto& request : server->Requests()) {
    seen.emplace_back(WithoutIdentifier(request.path), request.headers.count("authorization") == 1);
  }
  const std::vector<std::pair<std::string, bool>> expected = {{"/api/FS/V2/inituploadfile", true},
                                                              {"/api/FS/uploadfilechunk", false},
                                                              {"/api/FS/uploadfilechunk", false},
                                                              {"/api/FS/uploadfilechunk", false},
                                                              {"/api/FS/finishupload/", true}};
  EXPECT_EQ(seen, expected);
}

TEST_F(UploadJobTest, AStopRequestEndsAStalledTransferAndRefusesNewJobs) {
  const std::string rows = MakeDatabase("stall.db", 5);
  server->Inject({FaultKind::kStall, "", ""});
  auto* manager = BigDataUploader::UploadManager::GetInstance();
  int32_t result = 0;
  // DoUploadJob blocks until the transfer ends, so it needs a thread of its own while this one
  // asks it to stop.
  std::thread job([&] { result = manager->DoUploadJob("stall.db", rows.c_str(), ""); });
  // Waiting for the stall makes sure that the stop meets a transfer in progress and not a job that
  // has yet to start.
  ASSERT_TRUE(server->WaitForStalls(1));
  manager->RequestStop(true);
  // Joining first makes it valid to read result, which the other thread writes.
  job.join();
  EXPECT_EQ(result, 999);
  // The stop request stays in force after the stalled job has ended, so a new job is refused with
  // the same 999.
  EXPECT_EQ(manager->DoUploadJob("stall.db", rows.c_str(), ""), 999);
  // The manager is one instance for the whole process. Left set, the request would make later jobs
  // in the same run fail.
  manager->RequestStop(false);
}

}  // namespace
}  // namespace telemetrylink::testing
