// KovoUploadServer: the telemetry upload server of a machine, for the demo and for people.
//   KovoUploadServer --machine ROOT --store DIR [--name HOST[:PORT]]... [--shift N]
//                    [--fault KIND[=TEXT][@PATH]]... [--global-site HOST --redirect URL]
//                    [--blocked-site HOST]
// It serves on a free port of 127.0.0.1, enters each name into the machine's hosts table, prints
// "listening 127.0.0.1:PORT" and runs until its input closes or it is told to stop.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "hosts_table.h"
#include "tls_authority.h"
#include "upload_server.h"

namespace {

constexpr const char* kUsage =
    "usage: KovoUploadServer --machine ROOT --store DIR [--name HOST[:PORT]]... [--shift N]\n"
    "       [--fault KIND[=TEXT][@PATH]]... [--global-site HOST --redirect URL]\n"
    "       [--blocked-site HOST]\n"
    "KIND: status, reply, http, shift-offset, set-offset, drop-request, drop-response, stall\n";

// Returns 2, so that a wrong command line can be told from a failure at run time, which ends with
// 1.
int UsageError(const std::string& message) {
  std::cerr << "KovoUploadServer: " << message << "\n" << kUsage;
  return 2;
}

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

// A type that a signal handler may write; the handler does no more than set it, and the loop in
// main does the rest.
volatile sig_atomic_t stopRequested = 0;
void OnStop(int) {
  stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  uploadserver::ServerOptions options;
  std::vector<std::string> names;
  std::vector<uploadserver::Fault> faults;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    // Past --help each switch takes one value, so a switch at the end of the line is refused
    // before its name is looked at.
    if (i + 1 >= argc)
      return UsageError(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--machine") {
      root = value;
    } else if (arg == "--store") {
      options.storeFolder = value;
    } else if (arg == "--name") {
      // --name and --fault add up when repeated; the other switches keep their last value.
      names.push_back(value);
    } else if (arg == "--shift") {
      options.uploadShift = std::atoi(value.c_str());
    } else if (arg == "--global-site") {
      options.globalSiteHost = value;
    } else if (arg == "--redirect") {
      options.globalSiteRedirect = value;
    } else if (arg == "--blocked-site") {
      options.blockedSiteHost = value;
    } else if (arg == "--fault") {
      uploadserver::Fault fault;
      if (!ParseFault(value, &fault))
        return UsageError("unknown fault " + value);
      faults.push_back(fault);
    } else {
      return UsageError("unknown switch " + arg);
    }
  }
  // Checked after the loop, so the switches may come in any order.
  if (root.empty() || options.storeFolder.empty())
    return UsageError("--machine and --store are required");
  try {
    // "localhost" comes first and so becomes the certificate's common name as well. The names lose
    // their port here, since a certificate names hosts: "a.test:443" becomes "a.test".
    std::vector<std::string> dnsNames = {"localhost"};
    for (const std::string& name : names)
      dnsNames.push_back(name.substr(0, name.find(':')));
    // The two special sites need both a place in the certificate and a hosts entry, or clients
    // could not reach them here by name over TLS.
    for (const std::string& site : {options.globalSiteHost, options.blockedSiteHost}) {
      if (!site.empty()) {
        dnsNames.push_back(site);
        names.push_back(site + ":443");
      }
    }
    // Throws when the machine has no test authority yet, so InstallTestAuthority must have run for
    // this root before.
    options.certificate = uploadserver::IssueServerCertificate(
        uploadserver::LoadTestAuthority(root), dnsNames, {"127.0.0.1"});
    uploadserver::UploadServer server(options);
    server.Start();
    // The faults are in place before the hosts entries and the printed address lead clients here,
    // so the first request can already meet one.
    for (const uploadserver::Fault& fault : faults)
      server.Inject(fault);
    // Has to follow Start, which is where the port becomes known.
    uploadserver::AddHostsEntries(root, server.port(), names);
    // std::endl flushes, so a process that waits for this line through a pipe gets it at once.
    std::cout << "listening 127.0.0.1:" << server.port() << std::endl;
    // Without SA_RESTART, so that the signal ends the read below and the hosts entries go.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    char byte;
    // The bytes read are thrown away. End of input gives 0 and an interrupted read gives -1; both
    // end the loop.
    while (!stopRequested && read(0, &byte, 1) > 0) {
    }
    server.Stop();
    uploadserver::RemoveHostsEntries(root, server.port());
  } catch (const std::exception& e) {
    std::cerr << "KovoUploadServer: " << root << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
