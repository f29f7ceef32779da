// The upload job against the server stand-in: one request or chunks, the statuses of the server's
// answers, resuming, and the results that reach the caller.
#include <thread>

#include "BigDataUploader/UploadManager.h"
#include "file_status_controller.h"
#include "upload_job_fixture.h"

namespace telemetrylink::testing {
namespace {

using uploadserver::Fault;
using uploadserver::FaultKind;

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
  auto* manager = BigDataUploader::UploadManager::GetInstance();
  EXPECT_EQ(manager, BigDataUploader::UploadManager::GetInstance());
  // 102 is the job's result after a complete upload. The more detailed statuses of the
  // controller's methods do not appear here.
  EXPECT_EQ(manager->DoUploadJob("small.db", "C:\\ProgramData\\Upload\\small.db", "Unknown"), 102);
  const std::string text = ReadFile(folder + "/small.txt");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(server->StoredFile("small.txt"), text);
  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/FS/V2/upload");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Basic dGVzdDp0ZXN0");
  // Keys in byte order, no blanks.
  EXPECT_EQ(requests[0].body.rfind("{\"checksum\":\"", 0), 0u);
  // These searches fix the order of the keys in the JSON body. The last one also shows that
  // filesize is a bare number and closes the object.
  EXPECT_NE(requests[0].body.find("\",\"filechunk\":\""), std::string::npos);
  EXPECT_NE(requests[0].body.find(
                "\",\"filename\":\"small.txt\",\"filesize\":" + std::to_string(text.size()) + "}"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder + "/small.db")) << "the caller removes it";
}

TEST_F(UploadJobTest, ALargeDatabaseGoesInChunksAndArrivesWhole) {
  MakeDatabase("large.db", 2600, 1000);  // about 2.6 MB of text
  EXPECT_EQ(BigDataUploader::UploadManager::GetInstance()->DoUploadJob(
                "large.db", "C:\\ProgramData\\Upload\\large.db", "CN"),
            102);
  const std::string text = ReadFile(folder + "/large.txt");
  // More than two full chunks of 1048576 bytes are needed so that a third, shorter one follows.
  // 2600 rows of a little over 1000 bytes stay below three full chunks.
  ASSERT_GT(text.size(), 2u * 1048576);
  EXPECT_EQ(server->StoredFile("large.txt"), text);
  std::vector<std::string> paths;
  // The last path segment is cut off, as it can differ from run to run. What remains is one
  // request to begin, three chunks and the finishing request, five in all.
  for (const auto& request : server->Requests())
    paths.push_back(request.path.substr(0, request.path.rfind('/') + 1));
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/FS/V2/", "/api/FS/V2/", "/api/FS/V2/",
                                             "/api/FS/V2/", "/api/FS/V2/finishupload/"}));
  EXPECT_FALSE(std::filesystem::exists(folder + "/large.txt_MD5_0_1048576")) << "no chunk files";
}

TEST_F(UploadJobTest, TheSingleRequestStatusFollowsTheServersAnswer) {
  MakeDatabase("one.db", 20);
  const auto [name, size] = Text("one.db");
  struct Case {
    Fault fault;
    int32_t status;
  };
  // A shift within range is reported as 15 plus its value: 1 gives 16 and 3 gives 18. A shift of
  // 9, a shift of 0 with status "1" and a missing shift all give 2, plain success. Refusals have
  // their own values: 15 for "3", 14 for "7", and 13 for an unknown status or an HTTP error.
  const Case cases[] = {
      {{FaultKind::kRawReply, "", R"({"status":"OK","uploadshift":3})"}, 18},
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
  // A reply that is not JSON leaves the method as an exception instead of a status. DoUploadJob
  // turns such a reply into 999, as a later test shows.
  EXPECT_THROW(controller.UploadingTXTBySingleAPI(name, size, ""), std::exception);
}

TEST_F(UploadJobTest, TheChunkedStatusFollowsTheServersAnswers) {
  MakeDatabase("big.db", 2600, 1000);
  const auto [name, size] = Text("big.db");
  struct Case {
    Fault fault;
    int32_t status;
  };
  // The status tells which step ended the upload: 3 for the opening request, 4 for a chunk and 5
  // for the finish, while the answers "3" and "7" keep the values 15 and 14. An offset of -1 or
  // one past the end of the text is refused, as is a fileuuid containing "/" and "?". A server
  // that already has the whole file gives 2 at once.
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
  };
  for (const Case& c : cases) {
    server->Inject(c.fault);
    EXPECT_EQ(controller.UploadingTXT(name, size, ""), c.status)
        << c.fault.pathPart << c.fault.text;
  }
  server->Inject({FaultKind::kRawReply, "inituploadfile", R"({"status":"OK","fileuuid":"x"})"});
  // Here the missing field throws, unlike the missing uploadshift of the single request, because
  // the upload cannot tell where to start without it.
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
