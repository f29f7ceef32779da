// kvsign: signs files as the machine's programs expect them (an appended PKCS #7 signature) and
// checks them with the frame's own signer check.
//
//   kvsign sign --key KEY.pem --cert CERT.pem [--chain CHAIN.pem] [--tsa-key K --tsa-cert C]
//               [--tsa-chain CHAIN.pem] [--tsa-form token|countersignature]
//               [--program-name NAME] [--more-info-url URL] FILE
//   kvsign verify [--machine ROOT] FILE
//
// Exit status: 0 done (verify: the file is trusted), 1 failed (verify: not trusted), 2 a bad
// command line.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "kvsign/ossl.h"
#include "kvsign/signing.h"
#include "kvsign/verify_report.h"
#include "plat/machine.h"
#include "plat/machine_check.h"
#include "plat/text.h"

namespace {

constexpr const char* kUsage =
    "usage: kvsign sign --key KEY.pem --cert CERT.pem [--chain CHAIN.pem]\n"
    "                   [--tsa-key K --tsa-cert C [--tsa-chain CHAIN.pem]]\n"
    "                   [--tsa-form token|countersignature]\n"
    "                   [--program-name NAME] [--more-info-url URL] FILE\n"
    "       kvsign verify [--machine ROOT] FILE\n"
    "       kvsign --help\n"
    "Options may stand anywhere on the line. Exit status: 0 done (verify: the file is trusted),\n"
    "1 failed (\"kvsign: FILE: reason\" on standard error), 2 a bad command line.\n";

// A failure about one file: reported as "kvsign: FILE: reason".
struct FileError : std::runtime_error {
  // Puts the file in front of the reason; main adds the "kvsign: " prefix.
  FileError(const std::string& file, const std::string& reason)
      : std::runtime_error(file + ": " + reason) {}
};

// A type of its own, so that main can tell a bad command line (status 2, with the usage text) from
// a failed run (status 1).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --name VALUE pairs and one FILE.
struct Arguments {
  // Keyed by the option's name with its dashes, as in "--key".
  std::map<std::string, std::string> options;
  std::string file;
};

// Sorts the words after the command into options and the file. For --key k.pem app.dll it gives
// one option and the file app.dll. Throws UsageError for unknown, repeated or incomplete options
// and for a missing or second file.
Arguments Parse(const std::vector<std::string>& words, const std::vector<std::string>& known) {
  Arguments arguments;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Words that begin with two dashes are options, so a file of such a name has to be written as
    // ./--name.
    if (word.rfind("--", 0) == 0) {
      bool isKnown = false;
      for (const std::string& name : known)
        isKnown = isKnown || name == word;
      if (!isKnown)
        throw UsageError("unknown option " + word);
      if (i + 1 >= words.size())
        throw UsageError(word + " needs a value");
      // The next word is the value whatever it looks like, so a value may itself begin with
      // dashes. emplace keeps the first value and reports a repeated name, which becomes the
      // error.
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

// A missing option and one given an empty value look the same to the callers.
std::string Option(const Arguments& arguments, const std::string& name) {
  auto found = arguments.options.find(name);
  return found == arguments.options.end() ? std::string() : found->second;
}

int Sign(const std::vector<std::string>& words) {
  Arguments arguments =
      Parse(words, {"--key", "--cert", "--chain", "--tsa-key", "--tsa-cert", "--tsa-chain",
                    "--tsa-form", "--program-name", "--more-info-url"});
  if (Option(arguments, "--key").empty() || Option(arguments, "--cert").empty())
    throw UsageError("sign needs --key and --cert");
  if (Option(arguments, "--tsa-key").empty() != Option(arguments, "--tsa-cert").empty())
    throw UsageError("--tsa-key and --tsa-cert go together");
  if (!Option(arguments, "--tsa-chain").empty() && Option(arguments, "--tsa-cert").empty())
    throw UsageError("--tsa-chain needs --tsa-key and --tsa-cert");
  // A key or certificate that cannot be read is the fault of that file, not of FILE.
  auto read = [](const std::string& path, const std::string& what) {
    try {
      return kvsign::ReadWholeFile(path, what);
    } catch (const std::exception&) {
      throw FileError(path, "cannot read " + what);
    }
  };
  kvsign::SignOptions options;
  options.keyPem = read(Option(arguments, "--key"), "the key");
  options.certificatePem = read(Option(arguments, "--cert"), "the certificate");
  if (!Option(arguments, "--chain").empty())
    options.chainPem = read(Option(arguments, "--chain"), "the chain");
  if (!Option(arguments, "--tsa-key").empty()) {
    options.timeStampKeyPem = read(Option(arguments, "--tsa-key"), "the key");
    options.timeStampCertificatePem = read(Option(arguments, "--tsa-cert"), "the certificate");
  }
  if (!Option(arguments, "--tsa-chain").empty())
    options.timeStampChainPem = read(Option(arguments, "--tsa-chain"), "the chain");
  const std::string form = Option(arguments, "--tsa-form");
  if (form == "countersignature")
    options.timeStampForm = kvsign::TimeStampForm::kCounterSignature;
  else if (!form.empty() && form != "token")
    throw UsageError("--tsa-form is token or countersignature");
  options.programName = plat::FromUtf8(Option(arguments, "--program-name"));
  options.moreInfoUrl = Option(arguments, "--more-info-url");
  try {
    kvsign::SignFile(arguments.file, options);
  } catch (const std::exception& e) {
    throw FileError(arguments.file, e.what());
  }
  std::cout << "signed " << arguments.file << "\n";
  return 0;
}

// Finds and checks the machine before looking at the file, then prints the report. An untrusted
// file ends in an exception, which main turns into status 1.
int Verify(const std::vector<std::string>& words) {
  Arguments arguments = Parse(words, {"--machine"});
  const std::string machine = Option(arguments, "--machine");
  // Must come before the machine is looked up. The last argument lets --machine replace a value
  // inherited from the environment.
  if (!machine.empty())
    setenv("KOVO_MACHINE", machine.c_str(), 1);
  std::string root;
  if (!plat::FindMachineRoot(&root))
    throw FileError(arguments.file,
                    "no machine to check it on; give --machine ROOT or set "
                    "KOVO_MACHINE");
  // The problem concerns the machine and not FILE, so it is reported without the file's name.
  if (std::string problem = plat::CheckMachineRoot(root); !problem.empty())
    throw std::runtime_error(problem);
  std::error_code error;
  // Tells a missing file apart from something that exists but is not a regular file, such as a
  // directory.
  if (!std::filesystem::is_regular_file(arguments.file, error))
    throw FileError(arguments.file,
                    std::filesystem::exists(arguments.file, error) ? "not a file" : "no such file");
  kvsign::VerifyOutcome outcome = kvsign::VerifyAndReport(arguments.file, std::cout);
  // Flushes the report lines before the error goes to standard error, so they come first when both
  // streams share one destination.
  std::cout.flush();
  if (!outcome.trusted)
    throw FileError(arguments.file, kvsign::TrustFailureReason(outcome.status));
  return 0;
}

}  // namespace

// Finds the command, passes the remaining words to Sign or Verify, and turns exceptions into the
// exit status. Failures below are thrown rather than returned.
int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  try {
    // Help wins over everything else on the line, even where the word stands as an option's value.
    for (const std::string& word : words) {
      if (word == "--help" || word == "-h") {
        std::cout << kUsage;
        return 0;
      }
    }
    // The command is the first word that is neither an option nor an option's value.
    size_t at = 0;
    // Each leading option is skipped together with its value. In --machine /m verify app.dll the
    // index goes from 0 to 2, where the command stands. An option without a value moves the index
    // past the end, which counts as a missing command.
    while (at < words.size() && words[at].rfind("--", 0) == 0)
      at += 2;
    if (at >= words.size())
      throw UsageError("a command is missing");
    const std::string command = words[at];
    // With the command removed, options from before and after it form one list for Parse.
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
    if (command == "help") {
      std::cout << kUsage;
      return 0;
    }
    if (command == "sign")
      return Sign(words);
    if (command == "verify")
      return Verify(words);
    throw UsageError("unknown command " + command);
  } catch (const UsageError& e) {
    // This handler must stay ahead of the general one, which would also catch a UsageError and
    // return 1 without the usage text.
    std::cerr << "kvsign: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvsign: " << e.what() << "\n";
    return 1;
  }
}
