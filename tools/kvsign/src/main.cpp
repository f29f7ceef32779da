// kvsign: signs files as the machine's programs expect them (an appended PKCS #7 signature) and
// checks them with the frame's own signer check.
//
//   kvsign sign --key KEY.pem --cert CERT.pem [--chain CHAIN.pem] [--tsa-key K --tsa-cert C]
//               [--tsa-form token|countersignature] [--program-name NAME] [--more-info-url URL]
//               FILE
//   kvsign verify [--machine ROOT] FILE
//
// Exit status: 0 done (verify: the file is trusted), 1 failed (verify: not trusted), 2 a bad
// command line.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "kvsign/ossl.h"
#include "kvsign/signing.h"
#include "kvsign/verify_report.h"
#include "plat/machine.h"
#include "plat/text.h"

namespace {

constexpr const char* kUsage =
    "usage: kvsign sign --key KEY.pem --cert CERT.pem [--chain CHAIN.pem]\n"
    "                   [--tsa-key K --tsa-cert C] [--tsa-form token|countersignature]\n"
    "                   [--program-name NAME] [--more-info-url URL] FILE\n"
    "       kvsign verify [--machine ROOT] FILE\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --name VALUE pairs and one FILE.
struct Arguments {
  std::map<std::string, std::string> options;
  std::string file;
};

Arguments Parse(const std::vector<std::string>& words, const std::vector<std::string>& known) {
  Arguments arguments;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.rfind("--", 0) == 0) {
      bool isKnown = false;
      for (const std::string& name : known)
        isKnown = isKnown || name == word;
      if (!isKnown)
        throw UsageError("unknown option " + word);
      if (i + 1 >= words.size())
        throw UsageError(word + " needs a value");
      if (!arguments.options.emplace(word, words[++i]).second)
        throw UsageError(word + " is given twice");
    } else if (arguments.file.empty()) {
      arguments.file = word;
    } else {
      throw UsageError("one FILE only");
    }
  }
  if (arguments.file.empty())
    throw UsageError("FILE is missing");
  return arguments;
}

std::string Option(const Arguments& arguments, const std::string& name) {
  auto found = arguments.options.find(name);
  return found == arguments.options.end() ? std::string() : found->second;
}

int Sign(const std::vector<std::string>& words) {
  Arguments arguments = Parse(words, {"--key", "--cert", "--chain", "--tsa-key", "--tsa-cert",
                                      "--tsa-form", "--program-name", "--more-info-url"});
  if (Option(arguments, "--key").empty() || Option(arguments, "--cert").empty())
    throw UsageError("sign needs --key and --cert");
  if (Option(arguments, "--tsa-key").empty() != Option(arguments, "--tsa-cert").empty())
    throw UsageError("--tsa-key and --tsa-cert go together");
  kvsign::SignOptions options;
  options.keyPem = kvsign::ReadWholeFile(Option(arguments, "--key"), "the key");
  options.certificatePem = kvsign::ReadWholeFile(Option(arguments, "--cert"), "the certificate");
  if (!Option(arguments, "--chain").empty())
    options.chainPem = kvsign::ReadWholeFile(Option(arguments, "--chain"), "the chain");
  if (!Option(arguments, "--tsa-key").empty()) {
    options.timeStampKeyPem = kvsign::ReadWholeFile(Option(arguments, "--tsa-key"), "the key");
    options.timeStampCertificatePem =
        kvsign::ReadWholeFile(Option(arguments, "--tsa-cert"), "the certificate");
  }
  const std::string form = Option(arguments, "--tsa-form");
  if (form == "countersignature")
    options.timeStampForm = kvsign::TimeStampForm::kCounterSignature;
  else if (!form.empty() && form != "token")
    throw UsageError("--tsa-form is token or countersignature");
  options.programName = plat::FromUtf8(Option(arguments, "--program-name"));
  options.moreInfoUrl = Option(arguments, "--more-info-url");
  kvsign::SignFile(arguments.file, options);
  std::cout << "signed " << arguments.file << "\n";
  return 0;
}

int Verify(const std::vector<std::string>& words) {
  Arguments arguments = Parse(words, {"--machine"});
  const std::string machine = Option(arguments, "--machine");
  if (!machine.empty())
    setenv("KOVO_MACHINE", machine.c_str(), 1);
  std::string root;
  if (!plat::FindMachineRoot(&root)) {
    std::cerr << "kvsign: no machine root; give --machine ROOT or set KOVO_MACHINE\n";
    return 1;
  }
  return kvsign::VerifyAndReport(arguments.file, std::cout).trusted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  try {
    if (words.empty())
      throw UsageError("a command is missing");
    const std::string command = words.front();
    words.erase(words.begin());
    if (command == "sign")
      return Sign(words);
    if (command == "verify")
      return Verify(words);
    if (command == "--help" || command == "help") {
      std::cout << kUsage;
      return 0;
    }
    throw UsageError("unknown command " + command);
  } catch (const UsageError& e) {
    std::cerr << "kvsign: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvsign: " << e.what() << "\n";
    return 1;
  }
}
