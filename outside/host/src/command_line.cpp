// zhfhost's command line: the actions are checked first, then run in the order given.
#include <cerrno>
#include <cstdlib>
#include <functional>

#include "plat/clock.h"
#include "plat/text.h"
#include "win32/files.h"
#include "win32/guid.h"
#include "zhfhost/events.h"
#include "zhfhost/host.h"

namespace zhfhost {

namespace {

const wchar_t* const kUsage =
    L"usage: zhfhost [--machine ROOT] --load FILE[@service|@user] ... [ACTION ...]\n"
    L"life cycle: --init --start --connect --disconnect --stop --uninit --uninstall "
    L"--on-uninstall\n"
    L"requests:   --to NAME[@service|@user]  [--repeat N] --send 'KEY=T:VALUE ...'  "
    L"[--repeat N] --send-hex HEX\n"
    L"            --stub {ID}[@service|@user] RESULT 'KEY=T:VALUE ...'\n"
    L"events:     --session-change EVENT [service|user|SESSION]  --power-setting {GUID} HEX\n"
    L"            --service-message MESSAGE EVENT 'KEY=T:VALUE ...'  --device-change EVENT\n"
    L"            --windows-message MESSAGE WPARAM LPARAM  --glim-message ACTION 'NAME=VALUE ...'\n"
    L"            --qls-message CODE TEXT  --collect-diagnostics FOLDER\n"
    L"windows:    --power-broadcast suspend|resume|resume-suspend|power-status\n"
    L"            --display-change landscape|portrait|landscape-flipped|portrait-flipped\n"
    L"            --replay TRACE\n"
    L"waiting:    --wait-for TEXT MS  --settle MS  --advance DURATION (10m, 7d1h, ...)\n"
    L"files:      --remove WINDOWS-PATH\n"
    L"output:     --reply-members (each reply's members as 'member KEY=VALUE' lines)\n"
    L"T: s String, S String counting its NUL, i Int, I Int64, u UInt, U UInt64, b Bool, d Double, "
    L"x Array (hex)\n"
    L"outside/host/README.md describes every switch.";

// One step of the run: checked while the command line is read, run in order afterwards.
// Returns an exit code to stop the run with, or -1 to go on.
using Step = std::function<int(Host& host)>;

// Walks the values that follow one switch. i is the index of the last argument consumed, so it
// starts on the switch itself, and RunCommandLine copies it back so that its loop goes on after
// the last value.
struct Reader {
  const std::vector<std::wstring>& arguments;
  size_t i;
  // Takes the next argument whatever it looks like, even one that begins with two dashes, and
  // leaves i alone when there is none.
  bool Next(std::wstring* out) {
    if (i + 1 >= arguments.size())
      return false;
    *out = arguments[++i];
    return true;
  }
  // An optional value: the next argument when it is not itself a switch.
  bool Optional(std::wstring* out) {
    // Only a leading "--" marks a switch, so a value such as -1 is still taken.
    if (i + 1 >= arguments.size() || arguments[i + 1].rfind(L"--", 0) == 0)
      return false;
    *out = arguments[++i];
    return true;
  }
};

// Splits FILE@user into file and session, with the service as the default. "a.dll" gives a.dll and
// Service, "a.dll@user" gives a.dll and UserSession, and "@user" fails because no file is left.
bool SplitInstance(const std::wstring& text, std::wstring* file, ZHFSession* session) {
  *file = text;
  *session = ZHFSession::Service;
  // The last @ counts, and what follows it has to be an instance name. A path that has an @ of its
  // own therefore needs an explicit @service or @user at its end.
  const size_t at = text.rfind(L'@');
  if (at == std::wstring::npos)
    return !text.empty();
  const std::wstring instance = text.substr(at + 1);
  if (instance == L"service")
    *session = ZHFSession::Service;
  else if (instance == L"user")
    *session = ZHFSession::UserSession;
  else
    return false;
  *file = text.substr(0, at);
  return !file->empty();
}

// Reads an unsigned number no larger than max and writes out only on success. Base 0 lets the
// prefix choose: 0x10 is 16, 010 is 8 and 10 is ten.
bool ParseNumber(const std::wstring& text, uint64_t max, uint64_t* out) {
  // strtoull accepts a minus sign and wraps the value round, so -1 would otherwise arrive as the
  // largest number.
  if (text.empty() || text[0] == L'-' || text[0] == L'+')
    return false;
  const std::string narrow = plat::ToUtf8(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(narrow.c_str(), &end, 0);
  // errno catches a value too big for 64 bits, *end catches trailing characters as in "12ms", and
  // max catches a value too big for the caller's type.
  if (errno != 0 || *end != '\0' || value > max)
    return false;
  *out = value;
  return true;
}

bool ParseU32(const std::wstring& text, uint32_t* out) {
  uint64_t value = 0;
  if (!ParseNumber(text, UINT32_MAX, &value))
    return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// A result code as hex (0xA0800010), as an unsigned decimal, or as a negative decimal.
bool ParseResult(const std::wstring& text, HRESULT* out) {
  uint32_t value = 0;
  // Only a leading minus takes the signed route; the other forms go through ParseU32 and are
  // reinterpreted, so 0xA0800010 keeps its bits and becomes a negative HRESULT.
  if (!text.empty() && text[0] == L'-') {
    const std::string narrow = plat::ToUtf8(text);
    char* end = nullptr;
    errno = 0;
    const long long negative = std::strtoll(narrow.c_str(), &end, 10);
    // The lower bound keeps the cast exact: -2147467259 becomes 0x80004005, while -2147483649 is
    // refused. A lone "-" fails as well, since strtoll then stops at its first character.
    if (errno != 0 || *end != '\0' || negative < INT32_MIN)
      return false;
    *out = static_cast<HRESULT>(negative);
    return true;
  }
  if (!ParseU32(text, &value))
    return false;
  *out = static_cast<HRESULT>(value);
  return true;
}

// "{GUID}" or the GUID without braces, with an optional "@service"/"@user".
bool ParseIdentity(const std::wstring& text, GUID* id, uint8_t* session) {
  std::wstring name = text;
  *session = 0;
  const size_t at = text.rfind(L'@');
  if (at != std::wstring::npos) {
    const std::wstring instance = text.substr(at + 1);
    if (instance == L"service")
      *session = static_cast<uint8_t>(ZHFSession::Service);
    else if (instance == L"user")
      *session = static_cast<uint8_t>(ZHFSession::UserSession);
    else
      return false;
    name = text.substr(0, at);
  }
  // ParseGuid is handed the braced form, so the braces are added when the user left them out.
  if (!name.empty() && name.front() != L'{')
    name = L"{" + name + L"}";
  return plat::ParseGuid(name, id);
}

// WTS_SESSION_* by number or by name.
bool ParseSessionEvent(const std::wstring& text, uint32_t* event) {
  static const struct {
    const wchar_t* name;
    uint32_t code;
  } kNames[] = {{L"console-connect", 1},
                {L"console-disconnect", 2},
                {L"remote-connect", 3},
                {L"remote-disconnect", 4},
                {L"logon", 5},
                {L"logoff", 6},
                {L"lock", 7},
                {L"unlock", 8},
                {L"remote-control", 9}};
  // Names are matched exactly and in lower case; anything else has to be a number, so "lock" and 7
  // give the same event.
  for (const auto& name : kNames)
    if (text == name.name) {
      *event = name.code;
      return true;
    }
  return ParseU32(text, event);
}

// NAME=VALUE words, blank-separated, a value in double quotes may hold blanks.
bool ParseAttributes(const std::wstring& words, std::map<std::wstring, std::wstring>* attributes,
                     std::wstring* error) {
  // The words are rewritten as typed request words and passed to ParseRequestWords, which then
  // does the unquoting.
  KovoValueSet parsed;
  std::wstring typed;
  (void)typed;
  // Reuse the request words' splitting and quoting: every attribute is a String word.
  size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && words[i] == L' ')
      ++i;
    if (i >= words.size())
      break;
    size_t equals = words.find(L'=', i);
    // No equals sign in the rest of the text means that the last word has no value.
    if (equals == std::wstring::npos) {
      *error = L"bad attribute in \"" + words + L"\": NAME=VALUE expected";
      return false;
    }
    // Adds the String type after the name: A=1 B="x y" becomes A=s:1 B=s:"x y".
    typed += words.substr(i, equals - i) + L"=s:";
    i = equals + 1;
    bool quoted = false;
    // A blank ends the value only outside quotes. The quotes themselves are copied along, because
    // ParseRequestWords still needs them to see where the value ends.
    while (i < words.size() && (quoted || words[i] != L' ')) {
      if (words[i] == L'"')
        quoted = !quoted;
      typed += words[i++];
    }
    typed += L' ';
  }
  if (!ParseRequestWords(typed, &parsed, error))
    return false;
  // NextEntry walks from a cursor kept in the set, so it is put back to the start before the loop.
  parsed.ResetCursor();
  std::string key;
  KovoValueSet::ZHFValue* value = nullptr;
  while (parsed.NextEntry(&key, &value))
    (*attributes)[plat::FromUtf8(key)] = value->GetWString();
  return true;
}

}  // namespace

int RunCommandLine(const std::vector<std::wstring>& arguments, Output output, Output errors) {
  if (!errors)
    errors = output;
  auto fail = [&](const std::wstring& message) {
    errors(L"zhfhost: " + message);
    errors(kUsage);
    return 2;
  };
  std::vector<Step> steps;
  std::vector<std::wstring> waitedTexts;
  uint64_t repeat = 1;
  bool any = false;
  // The target of the next requests; set by --load and --to while the steps run.
  auto target = std::make_shared<LoadedPlugin*>(nullptr);

  for (size_t index = 0; index < arguments.size(); ++index) {
    Reader in{arguments, index};
    const std::wstring& option = arguments[index];
    std::wstring text, more, extra;
    if (repeat != 1 && option != L"--send" && option != L"--send-hex")
      return fail(L"--repeat must come right before a --send or --send-hex");
    auto simple = [&](void (Host::*action)()) {
      steps.push_back([action](Host& host) {
        (host.*action)();
        return -1;
      });
    };
    if (option == L"--help" || option == L"-h") {
      output(kUsage);
      return 0;
    } else if (option == L"--machine") {
      if (!in.Next(&text))
        return fail(L"--machine needs a folder");
      // Before anything reads the machine: every later call finds it through this.
      setenv("KOVO_MACHINE", plat::ToUtf8(text).c_str(), 1);
      index = in.i;
      continue;
    } else if (option == L"--reply-members") {
      // For the whole run, wherever it stands.
      steps.insert(steps.begin(), [](Host& host) {
        host.SetReplyMembers(true);
        return -1;
      });
      continue;
    } else if (option == L"--load") {
      ZHFSession session;
      if (!in.Next(&text) || !SplitInstance(text, &more, &session))
        return fail(L"--load needs FILE[@service|@user]");
      steps.push_back([file = more, session, target, errors](Host& host) {
        std::wstring failure;
        if (!host.Load(file, session, &failure)) {
          errors(L"zhfhost: " + file + L": " + failure);
          return 1;
        }
        *target = host.Last();
        return -1;
      });
    } else if (option == L"--to") {
      if (!in.Next(&text))
        return fail(L"--to needs a plug-in name");
      steps.push_back([name = text, target, errors](Host& host) {
        *target = host.Find(name);
        if (*target != nullptr)
          return -1;
        errors(L"zhfhost: no loaded plug-in " + name);
        return 2;
      });
    } else if (option == L"--repeat") {
      if (!in.Next(&text) || !ParseNumber(text, 1000000000, &repeat) || repeat == 0)
        return fail(L"--repeat needs a count from 1 to 1000000000");
      index = in.i;
      continue;
    } else if (option == L"--send" || option == L"--send-hex") {
      const bool hex = option == L"--send-hex";
      KovoValueSet request;
      Bytes body;
      std::wstring error;
      if (!in.Next(&text))
        return fail(option + (hex ? L" needs hex bytes" : L" needs request words"));
      if (hex && !ParseHex(text, &body))
        return fail(L"--send-hex needs hex bytes");
      if (!hex && !ParseRequestWords(text, &request, &error))
        return fail(error);
      if (!hex) {
        uint32_t size = request.GetSize();
        body.resize(size);
        if (!request.Serialize(body.data(), &size))
          return fail(L"--send: the request cannot be encoded");
      }
      steps.push_back([body, times = repeat, target, errors](Host& host) {
        if (*target == nullptr) {
          errors(L"zhfhost: no plug-in loaded to send to");
          return 2;
        }
        for (uint64_t n = 0; n < times; ++n)
          host.SendBody(*target, body);
        return -1;
      });
      repeat = 1;
    } else if (option == L"--stub") {
      Stub stub;
      std::wstring error;
      if (!in.Next(&text) || !ParseIdentity(text, &stub.id, &stub.session))
        return fail(L"--stub needs {ID}[@service|@user]");
      if (!in.Next(&more) || !ParseResult(more, &stub.result))
        return fail(L"--stub needs a result code after the identity");
      if (!in.Next(&extra) || !ParseRequestWords(extra, &stub.reply, &error))
        return fail(error.empty() ? L"--stub needs reply words" : error);
      steps.push_back([stub](Host& host) {
        host.AddStub(stub);
        return -1;
      });
    } else if (option == L"--wait-for") {
      uint32_t milliseconds = 0;
      if (!in.Next(&text) || text.empty() || !in.Next(&more) || !ParseU32(more, &milliseconds))
        return fail(L"--wait-for needs TEXT and a time-out in milliseconds");
      waitedTexts.push_back(text);
      steps.push_back([text, milliseconds, errors](Host& host) {
        if (host.WaitFor(text, milliseconds))
          return -1;
        errors(L"zhfhost: --wait-for \"" + text + L"\": not printed within " +
               std::to_wstring(milliseconds) + L" ms");
        return 3;
      });
    } else if (option == L"--settle") {
      uint32_t milliseconds = 0;
      if (!in.Next(&text) || !ParseU32(text, &milliseconds))
        return fail(L"--settle needs a time-out in milliseconds");
      steps.push_back([milliseconds, errors](Host& host) {
        if (plat::WaitForIdleThreads(milliseconds)) {
          host.Print(L"settled");
          return -1;
        }
        errors(L"zhfhost: --settle: the plug-ins' threads were still at work after " +
               std::to_wstring(milliseconds) + L" ms");
        return 3;
      });
    } else if (option == L"--session-change") {
      uint32_t event = 0, sessionId = 1;
      uint8_t session = 0;
      if (!in.Next(&text) || !ParseSessionEvent(text, &event))
        return fail(L"--session-change needs an event (a number or logon, lock, unlock, ...)");
      if (in.Optional(&more)) {
        if (more == L"service")
          session = static_cast<uint8_t>(ZHFSession::Service);
        else if (more == L"user")
          session = static_cast<uint8_t>(ZHFSession::UserSession);
        else if (!ParseU32(more, &sessionId))
          return fail(L"--session-change: SESSION is service, user or a session number");
      }
      steps.push_back([event, session, sessionId](Host& host) {
        host.SessionChange(event, session, sessionId);
        return -1;
      });
    } else if (option == L"--power-setting") {
      GUID setting{};
      uint8_t ignored = 0;
      Bytes data;
      if (!in.Next(&text) || !ParseIdentity(text, &setting, &ignored) || ignored != 0 ||
          !in.Next(&more) || !ParseHex(more, &data))
        return fail(L"--power-setting needs {GUID} and the setting's data as hex bytes");
      steps.push_back([setting, data](Host& host) {
        host.PowerSettingChange(setting, data);
        return -1;
      });
    } else if (option == L"--service-message") {
      uint32_t message = 0, event = 0;
      std::wstring error;
      auto data = std::make_shared<KovoValueSet>();
      if (!in.Next(&text) || !ParseU32(text, &message) || !in.Next(&more) ||
          !ParseU32(more, &event))
        return fail(L"--service-message needs MESSAGE and EVENT numbers");
      if (!in.Next(&extra) || !ParseRequestWords(extra, data.get(), &error))
        return fail(error.empty() ? L"--service-message needs data words" : error);
      steps.push_back([message, event, data](Host& host) {
        host.ServiceMessage(message, event, data.get());
        return -1;
      });
    } else if (option == L"--device-change") {
      uint32_t event = 0;
      if (!in.Next(&text) || !ParseU32(text, &event))
        return fail(L"--device-change needs an event number");
      steps.push_back([event](Host& host) {
        host.DeviceChange(event);
        return -1;
      });
    } else if (option == L"--windows-message") {
      uint32_t message = 0;
      uint64_t wParam = 0, lParam = 0;
      if (!in.Next(&text) || !ParseU32(text, &message) || !in.Next(&more) ||
          !ParseNumber(more, UINT64_MAX, &wParam) || !in.Next(&extra) ||
          !ParseNumber(extra, UINT64_MAX, &lParam))
        return fail(L"--windows-message needs MESSAGE, WPARAM and LPARAM numbers");
      steps.push_back([message, wParam, lParam](Host& host) {
        host.WindowsMessage(message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
        return -1;
      });
    } else if (option == L"--glim-message") {
      auto message = std::make_shared<ZHFGlimMessage>();
      std::wstring error;
      if (!in.Next(&message->action) || !in.Next(&text) ||
          !ParseAttributes(text, &message->attributes, &error))
        return fail(error.empty() ? L"--glim-message needs ACTION and NAME=VALUE words" : error);
      steps.push_back([message](Host& host) {
        host.GlimMessage(*message);
        return -1;
      });
    } else if (option == L"--qls-message") {
      uint32_t code = 0;
      if (!in.Next(&text) || !ParseU32(text, &code) || !in.Next(&more))
        return fail(L"--qls-message needs CODE and TEXT");
      steps.push_back([code, more](Host& host) {
        host.QLSMessage(code, more);
        return -1;
      });
    } else if (option == L"--collect-diagnostics") {
      if (!in.Next(&text) || text.empty())
        return fail(L"--collect-diagnostics needs a folder");
      steps.push_back([text](Host& host) {
        host.CollectDiagnostics(text);
        return -1;
      });
    } else if (option == L"--power-broadcast") {
      uint32_t event = 0;
      if (!in.Next(&text) || !ParsePowerBroadcast(text, &event))
        return fail(L"--power-broadcast needs suspend, resume, resume-suspend or power-status");
      steps.push_back([event](Host& host) {
        BroadcastPower(host, event);
        return -1;
      });
    } else if (option == L"--display-change") {
      uint32_t orientation = 0;
      if (!in.Next(&text) || !ParseOrientation(text, &orientation))
        return fail(
            L"--display-change needs landscape, portrait, landscape-flipped or "
            L"portrait-flipped");
      steps.push_back([orientation, errors](Host& host) {
        if (BroadcastDisplayChange(host, orientation))
          return -1;
        errors(L"zhfhost: --display-change: the machine describes no display");
        return 1;
      });
    } else if (option == L"--replay") {
      auto trace = std::make_shared<InputTrace>();
      std::wstring error;
      if (!in.Next(&text))
        return fail(L"--replay needs a trace file");
      if (!LoadInputTrace(text, trace.get(), &error)) {
        errors(L"zhfhost: " + text + L": " + error);
        return 1;
      }
      steps.push_back([trace, errors](Host& host) {
        std::wstring error;
        if (ReplayInputTrace(host, *trace, &error))
          return -1;
        errors(L"zhfhost: --replay: " + error);
        return 1;
      });
    } else if (option == L"--advance") {
      uint64_t milliseconds = 0;
      if (!in.Next(&text) || !plat::ParseDuration(plat::ToUtf8(text), &milliseconds))
        return fail(L"--advance needs a duration such as 10m or 7d1h");
      steps.push_back([text, milliseconds](Host& host) {
        plat::AdvanceMachineClock(milliseconds);
        host.Print(L"advance " + text);
        return -1;
      });
    } else if (option == L"--remove") {
      if (!in.Next(&text) || text.empty())
        return fail(L"--remove needs the Windows path of a file");
      steps.push_back([text](Host& host) {
        host.Print((DeleteFileW(text.c_str()) ? L"removed " : L"not removed ") + text);
        return -1;
      });
    } else if (option == L"--init") {
      simple(&Host::Initialize);
    } else if (option == L"--start") {
      simple(&Host::Start);
    } else if (option == L"--connect") {
      steps.push_back([](Host& host) {
        host.UWPConnectionChange(1);
        return -1;
      });
    } else if (option == L"--disconnect") {
      steps.push_back([](Host& host) {
        host.UWPConnectionChange(0);
        return -1;
      });
    } else if (option == L"--stop") {
      simple(&Host::Stop);
    } else if (option == L"--uninit") {
      simple(&Host::Uninitialize);
    } else if (option == L"--uninstall") {
      simple(&Host::Uninstall);
    } else if (option == L"--on-uninstall") {
      simple(&Host::OnUninstall);
    } else {
      return fail(L"unknown option " + option);
    }
    index = in.i;
    any = true;
  }
  if (!any)
    return fail(L"nothing to do");
  if (repeat != 1)
    return fail(L"--repeat must come before a --send or --send-hex");

  std::wstring factError;
  if (!CheckHostFacts(&factError)) {
    errors(L"zhfhost: machine.json: " + factError);
    return 1;
  }
  Host host(output);
  // Lines go to the output as they are printed; a run of weeks must not hold them all as well.
  host.KeepOnlyLinesWith(std::move(waitedTexts));
  for (const Step& step : steps) {
    const int code = step(host);
    if (code >= 0)
      return code;
  }
  return 0;
}

}  // namespace zhfhost
