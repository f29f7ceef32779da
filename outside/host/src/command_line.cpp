// zhfhost's command line: the actions are checked first, then run in the order given.
#include <cstdlib>

#include "plat/clock.h"
#include "plat/text.h"
#include "zhfhost/host.h"

namespace zhfhost {

namespace {

enum class Kind {
  Load,
  Init,
  Start,
  Connect,
  Disconnect,
  Stop,
  Uninit,
  Uninstall,
  To,
  Send,
  SendHex,
  Advance
};

struct Action {
  Kind kind;
  std::wstring text;
  ZHFSession session = ZHFSession::Service;
  KovoValueSet request;
  Bytes body;
  uint64_t milliseconds = 0;
};

const wchar_t* const kUsage =
    L"usage: zhfhost [--machine ROOT] --load FILE[@service|@user] ... [--init] [--start] "
    L"[--connect] [--disconnect] [--stop] [--uninit] [--uninstall] "
    L"[--to NAME[@service|@user]] (--send 'KEY=T:VALUE ...' | --send-hex HEX) ... "
    L"[--advance DURATION]";

bool SplitInstance(const std::wstring& text, std::wstring* file, ZHFSession* session) {
  *file = text;
  *session = ZHFSession::Service;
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

}  // namespace

int RunCommandLine(const std::vector<std::wstring>& arguments, Output output) {
  auto fail = [&](const std::wstring& message) {
    output(L"zhfhost: " + message);
    output(kUsage);
    return 2;
  };
  std::vector<Action> actions;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& option = arguments[i];
    auto value = [&](std::wstring* out) {
      if (i + 1 >= arguments.size())
        return false;
      *out = arguments[++i];
      return true;
    };
    Action action{Kind::Init, L"", ZHFSession::Service, {}, {}};
    std::wstring text;
    if (option == L"--machine") {
      if (!value(&text))
        return fail(L"--machine needs a folder");
      // Before anything reads the machine: every later call finds it through this.
      setenv("KOVO_MACHINE", plat::ToUtf8(text).c_str(), 1);
      continue;
    } else if (option == L"--load") {
      if (!value(&text) || !SplitInstance(text, &action.text, &action.session))
        return fail(L"--load needs FILE[@service|@user]");
      action.kind = Kind::Load;
    } else if (option == L"--to") {
      if (!value(&action.text))
        return fail(L"--to needs a plug-in name");
      action.kind = Kind::To;
    } else if (option == L"--send") {
      std::wstring error;
      if (!value(&text))
        return fail(L"--send needs request words");
      if (!ParseRequestWords(text, &action.request, &error))
        return fail(error);
      action.kind = Kind::Send;
    } else if (option == L"--send-hex") {
      if (!value(&text) || !ParseHex(text, &action.body))
        return fail(L"--send-hex needs hex bytes");
      action.kind = Kind::SendHex;
    } else if (option == L"--advance") {
      if (!value(&action.text) ||
          !plat::ParseDuration(plat::ToUtf8(action.text), &action.milliseconds)) {
        return fail(L"--advance needs a duration such as 10m or 7d1h");
      }
      action.kind = Kind::Advance;
    } else if (option == L"--init") {
      action.kind = Kind::Init;
    } else if (option == L"--start") {
      action.kind = Kind::Start;
    } else if (option == L"--connect") {
      action.kind = Kind::Connect;
    } else if (option == L"--disconnect") {
      action.kind = Kind::Disconnect;
    } else if (option == L"--stop") {
      action.kind = Kind::Stop;
    } else if (option == L"--uninit") {
      action.kind = Kind::Uninit;
    } else if (option == L"--uninstall") {
      action.kind = Kind::Uninstall;
    } else {
      return fail(L"unknown option " + option);
    }
    actions.push_back(std::move(action));
  }
  if (actions.empty())
    return fail(L"nothing to do");

  Host host(output);
  LoadedPlugin* target = nullptr;
  for (Action& action : actions) {
    switch (action.kind) {
      case Kind::Load:
        if (!host.Load(action.text, action.session))
          return 1;
        target = host.Last();
        break;
      case Kind::To:
        target = host.Find(action.text);
        if (target == nullptr) {
          output(L"zhfhost: no loaded plug-in " + action.text);
          return 2;
        }
        break;
      case Kind::Send:
      case Kind::SendHex:
        if (target == nullptr) {
          output(L"zhfhost: no plug-in loaded to send to");
          return 2;
        }
        if (action.kind == Kind::Send)
          host.Send(target, action.request);
        else
          host.SendBody(target, action.body);
        break;
      case Kind::Advance:
        plat::AdvanceMachineClock(action.milliseconds);
        host.Print(L"advance " + action.text);
        break;
      case Kind::Init:
        host.Initialize();
        break;
      case Kind::Start:
        host.Start();
        break;
      case Kind::Connect:
        host.UWPConnectionChange(1);
        break;
      case Kind::Disconnect:
        host.UWPConnectionChange(0);
        break;
      case Kind::Stop:
        host.Stop();
        break;
      case Kind::Uninit:
        host.Uninitialize();
        break;
      case Kind::Uninstall:
        host.Uninstall();
        break;
    }
  }
  return 0;
}

}  // namespace zhfhost
