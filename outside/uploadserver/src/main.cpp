// KovoUploadServer: the telemetry upload server of a machine, for the demo and for people.
//   KovoUploadServer --machine ROOT --store DIR [--name HOST[:PORT]]... [--shift N]
//                    [--fault KIND[=TEXT][@PATH]]... [--global-site HOST --redirect URL]
//                    [--blocked-site HOST]
// It serves on a free port of 127.0.0.1, enters each name into the machine's hosts table, prints
// "listening 127.0.0.1:PORT" and runs until its input closes or it is told to stop.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "hosts_table.h"
#include "plat/machine_check.h"
#include "serviceconsole/service_console.h"
#include "tls_authority.h"
#include "upload_server.h"

namespace {

namespace fs = std::filesystem;

const serviceconsole::Console kConsole{
    "KovoUploadServer",
    "usage: KovoUploadServer --machine ROOT --store DIR [--name HOST[:PORT]]... [--shift N]\n"
    "       [--fault KIND[=TEXT][@PATH]]... [--global-site HOST --redirect URL]\n"
    "       [--blocked-site HOST]\n"
    "KIND: status, reply, http, shift-offset, set-offset, drop-request, drop-response, stall\n"};

// Cuts the word at the first "@", then the rest at the first "=". "status=BUSY@/upload" gives the
// kind "status", the text "BUSY" and the path part "/upload"; "set-offset=100" gives the text
// "100" and the number 100. A text that does not start with a number leaves the number 0, and a
// bare "stall" leaves text and path part empty. Returns false for an unknown kind, when the fault
// is already partly filled in.
bool ParseFault(const std::string& word, uploadserver::Fault* fault) {
  std::string text = word;
  const size_t at = text.find('@');
  if (at != std::string::npos) {
    fault->pathPart = text.substr(at + 1);
    text = text.substr(0, at);
  }
  const size_t equals = text.find('=');
  const std::string kind = text.substr(0, equals);
  fault->text = equals == std::string::npos ? "" : text.substr(equals + 1);
  fault->number = std::strtoll(fault->text.c_str(), nullptr, 10);
  using uploadserver::FaultKind;
  static const std::pair<const char*, FaultKind> kKinds[] = {
      {"status", FaultKind::kStatus},
      {"reply", FaultKind::kRawReply},
      {"http", FaultKind::kHttpStatus},
      {"shift-offset", FaultKind::kShiftOffset},
      {"set-offset", FaultKind::kSetOffset},
      {"drop-request", FaultKind::kDropRequestBody},
      {"drop-response", FaultKind::kDropResponseBody},
      {"stall", FaultKind::kStall},
  };
  for (const auto& [name, value] : kKinds) {
    if (kind == name) {
      fault->kind = value;
      return true;
    }
  }
  return false;
}

// What stops the server from keeping its promises on this machine and store, found before it
// listens: a caller that sees "listening" may rely on every upload being stored and on its hosts
// lines going again at the end. 0 when nothing does; otherwise the exit status, said why.
int RefusedPlaces(const std::string& root, const std::string& store) {
  if (std::string problem = plat::CheckMachineRoot(root); !problem.empty()) {
    std::cerr << "KovoUploadServer: " << problem << "\n";
    return 1;
  }
  std::error_code error;
  if (!fs::is_directory(fs::path(root) / "network", error))
    return kConsole.Failure(root, "the machine has no network folder for its hosts table (" +
                                      (fs::path(root) / "network").string() +
                                      "); lay the machine out again with 'kvmachine init'");
  if (!fs::is_directory(store, error))
    return kConsole.Failure(store, fs::exists(store, error) ? "the store is not a folder"
                                                            : "the store folder does not exist");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  uploadserver::ServerOptions options;
  std::vector<std::string> names;
  std::vector<uploadserver::Fault> faults;
  const int read =
      kConsole.ReadSwitches(argc, argv,
                            {{"--machine", serviceconsole::Into(root)},
                             {"--store", serviceconsole::Into(options.storeFolder)},
                             {"--name",
                              [&](const std::string& value) {
                                names.push_back(value);
                                return std::string();
                              }},
                             {"--shift",
                              [&](const std::string& value) {
                                options.uploadShift = std::atoi(value.c_str());
                                return std::string();
                              }},
                             {"--global-site", serviceconsole::Into(options.globalSiteHost)},
                             {"--redirect", serviceconsole::Into(options.globalSiteRedirect)},
                             {"--blocked-site", serviceconsole::Into(options.blockedSiteHost)},
                             {"--fault", [&](const std::string& value) {
                                uploadserver::Fault fault;
                                if (!ParseFault(value, &fault))
                                  return "unknown fault " + value;
                                faults.push_back(fault);
                                return std::string();
                              }}});
  if (read >= 0)
    return read;
  if (root.empty() || options.storeFolder.empty())
    return kConsole.UsageError("--machine and --store are required");
  if (int refused = RefusedPlaces(root, options.storeFolder); refused != 0)
    return refused;
  try {
    std::vector<std::string> dnsNames = {"localhost"};
    for (const std::string& name : names)
      dnsNames.push_back(name.substr(0, name.find(':')));
    for (const std::string& site : {options.globalSiteHost, options.blockedSiteHost}) {
      if (!site.empty()) {
        dnsNames.push_back(site);
        names.push_back(site + ":443");
      }
    }
    options.certificate = uploadserver::IssueServerCertificate(
        uploadserver::LoadTestAuthority(root), dnsNames, {"127.0.0.1"});
    uploadserver::UploadServer server(options);
    server.Start();
    for (const uploadserver::Fault& fault : faults)
      server.Inject(fault);
    uploadserver::AddHostsEntries(root, server.port(), names);
    serviceconsole::ServeUntilInputCloses(server.port());
    server.Stop();
    uploadserver::RemoveHostsEntries(root, server.port());
  } catch (const std::exception& e) {
    return kConsole.Failure(root, e.what());
  }
  return 0;
}
