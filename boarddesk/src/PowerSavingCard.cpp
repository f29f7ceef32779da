#include "PowerSavingCard.h"

#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "BiosItemManager.h"
#include "BoardDeskState.h"
#include "FileLog.h"
#include "PluginPaths.h"
#include "frame/joined_thread.h"
#include "win32/owners.h"

namespace boarddesk {
namespace {

constexpr uint32_t kPowerGroup = 11;
constexpr DWORD kSettingCharacters = 80;
// Posted by the window to its own thread when the machine is back, so that the loop re-applies
// the stored choice then rather than with whatever message happens to come next.
constexpr UINT kReapplyMessage = WM_APP + 0x27;

struct CardThread {
  std::mutex lifecycle;  // one start or stop at a time, held while a stop waits
  std::mutex lock;       // what the thread publishes
  std::condition_variable published;
  JoinedThread thread;  // started and joined under `lifecycle` only
  DWORD threadId = 0;
  HWND window = nullptr;
  bool queueReady = false;
  bool stopping = false;
  int objects = 0;
};

CardThread& Card() {
  static CardThread card;
  return card;
}

// The host's log of the plug-in object that started the card, while that object lives.
struct HostLog {
  std::mutex lock;
  ZHFLogCallback function = nullptr;
  void* context = nullptr;
  IZHFLibrary* plugin = nullptr;
};

HostLog& CardHostLog() {
  static HostLog log;
  return log;
}

// The card's lines go to the plug-in's log file and, so that a watcher of the host sees the card
// at work, to the host's log too.
void CardLog(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  const bool formatted = plat::FormatNarrow(&text, format, args);
  va_end(args);
  if (!formatted)
    return;
  FileLog("%s", text.c_str());
  HostLog& log = CardHostLog();
  std::lock_guard hold(log.lock);
  if (log.function != nullptr)
    log.function(log.context, log.plugin, 6, L"%s", plat::FromUtf8(text).c_str());
}

// Asks a running loop to end: through its window, else (no window could be made) its queue.
void AskToEnd(CardThread& card) {
  if (card.window != nullptr)
    PostMessageW(card.window, WM_CLOSE, 0, 0);
  else if (card.queueReady)
    PostThreadMessageW(card.threadId, WM_QUIT, 0, 0);
}

// Called by the thread once its queue exists; a stop asked before then is carried out now.
void Published(HWND window) {
  CardThread& card = Card();
  std::lock_guard hold(card.lock);
  card.window = window;
  card.threadId = GetCurrentThreadId();
  card.queueReady = true;
  if (card.stopping)
    AskToEnd(card);
  card.published.notify_all();
}

// Stops the thread when the library is unloaded or the process ends. Made after the objects that
// the thread uses (the log, the BIOS item cache), so it goes before them.
struct StopAtUnload {
  ~StopAtUnload() { StopPowerSavingCardThread(); }
};

}  // namespace

CpuVendor GetCpuVendor() {
  int info[4] = {};
  __cpuid(info, 0);
  char vendor[13] = {};
  std::memcpy(vendor, &info[1], 4);
  std::memcpy(vendor + 4, &info[3], 4);
  std::memcpy(vendor + 8, &info[2], 4);
  if (std::strcmp(vendor, "AuthenticAMD") == 0)
    return CpuVendor::Amd;
  if (std::strcmp(vendor, "GenuineIntel") == 0)
    return CpuVendor::Intel;
  return CpuVendor::Other;
}

BiosItemW* FindPowerItem(PowerItem item, CpuVendor vendor) {
  uint32_t first = 0;
  if (vendor == CpuVendor::Amd)
    first = 96;
  else if (vendor == CpuVendor::Intel)
    first = 128;
  else
    return nullptr;
  return BiosItemManager::GetInstance()->GetItem(kPowerGroup, first + static_cast<uint32_t>(item));
}

std::wstring GetPowerSavingCardIniPath() {
  return PluginFile(L"PowerSavingCard.ini");
}

// Asked with the whole wide path: a narrowed one misses the file in a folder with characters
// beyond Latin-1, and the thread would then reset the stored choice.
bool IsFileExist(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring ReadCardSetting(const wchar_t* section, const wchar_t* key) {
  const std::wstring path = GetPowerSavingCardIniPath();
  if (path.empty())
    return std::wstring();
  wchar_t value[kSettingCharacters] = {};
  GetPrivateProfileStringW(section, key, L"", value, kSettingCharacters, path.c_str());
  return value;
}

void WriteCardSetting(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  const std::wstring path = GetPowerSavingCardIniPath();
  if (!path.empty())
    WritePrivateProfileStringW(section, key, value, path.c_str());
}

void SWSetCpuPowerSavingStatus(std::wstring status) {
  CardLog("[SWSetCpuPowerSavingStatus] Start");
  if (status == L"MANUAL") {
    CardLog("[SWSetCpuPowerSavingStatus] Current shows Manual Value)");
    CardLog("[SWSetCpuPowerSavingStatus] End");
    return;
  }
  {
    ComApartment com(COINIT_APARTMENTTHREADED);
    const int value = status == L"ON" ? 1 : 0;
    CardLog(value == 1 ? "[SWSetCpuPowerSavingStatus] SWSetCpuPowerSavingStatus 0N"
                       : "[SWSetCpuPowerSavingStatus] SWSetCpuPowerSavingStatus 0FF");
    CardLog("[SWSetCpuPowerSavingStatus] star check vendor");
    const CpuVendor vendor = GetCpuVendor();
    BiosItemW* item = nullptr;
    if (vendor != CpuVendor::Other) {
      const char* name = vendor == CpuVendor::Amd ? "amd" : "intel";
      CardLog("[SWSetCpuPowerSavingStatus] %s..  before get bios", name);
      item = FindPowerItem(PowerItem::Switch, vendor);
      CardLog("[SWSetCpuPowerSavingStatus] %s..  after get bios", name);
    }
    if (item != nullptr) {
      CardLog("[SWSetCpuPowerSavingStatus] before set item");
      item->SetValue(value);
      CardLog("[SWSetCpuPowerSavingStatus] after set item");
    } else {
      CardLog("[SWSetCpuPowerSavingStatus] Fail");
    }
    CardLog("[SWSetCpuPowerSavingStatus] before CoUninitialize");
  }
  CardLog("[SWSetCpuPowerSavingStatus] after CoUninitialize");
  CardLog("[SWSetCpuPowerSavingStatus] End");
}

void checkPptPsFlagFromBIOS() {
  CardLog("[checkPptPsFlagFromBIOS] star checkPptPsFlagFromBIOS");
  {
    ComApartment com(COINIT_APARTMENTTHREADED);
    CardLog("[checkPptPsFlagFromBIOS] After CoInitialize");
    CardLog("[checkPptPsFlagFromBIOS] before check is_vendor_amd");
    const CpuVendor vendor = GetCpuVendor();
    CardLog("[checkPptPsFlagFromBIOS] after check is_vendor_amd");
    BiosItemW* item = nullptr;
    if (vendor != CpuVendor::Other) {
      const char* name = vendor == CpuVendor::Amd ? "amd" : "intel";
      CardLog("[checkPptPsFlagFromBIOS] is vendor %s, before get from bios", name);
      item = FindPowerItem(PowerItem::Flag, vendor);
      CardLog("[checkPptPsFlagFromBIOS] is vendor %s, after get from bios", name);
    }
    CardLog("[checkPptPsFlagFromBIOS] After get pItem..");
    if (item == nullptr) {
      CardLog("[checkPptPsFlagFromBIOS] Fail");
    } else {
      CardLog("[checkPptPsFlagFromBIOS] pItem != nullptr");
      CardLog("[checkPptPsFlagFromBIOS] before GetItem");
      int value = 0;
      const bool read = item->GetValue(&value);
      CardLog("[checkPptPsFlagFromBIOS] after GetItem");
      // A read that fails says nothing about the BIOS: the stored choice stays.
      if (!read) {
        CardLog("[checkPptPsFlagFromBIOS] Fail");
      } else if (value != 0) {
        CardLog("[checkPptPsFlagFromBIOS] Default/Auto");
      } else {
        CardLog("[checkPptPsFlagFromBIOS] Manual");
        WriteCardSetting(kCardSection, kStatusKey, L"MANUAL");
      }
    }
    CardLog("[checkPptPsFlagFromBIOS] before CoUninitialize");
  }
  CardLog("[checkPptPsFlagFromBIOS] End");
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      SetWindowTextA(window, "Power Saving Card.");
      return 1;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMSUSPEND) {
        CardLog("[WndProc] Receive S3 / S4 Event");
        WriteCardSetting(kWndProcSection, kSuspendKey, L"TRUE");
        SuspendFlag() = 1;
      } else if (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND) {
        PostMessageW(window, kReapplyMessage, 0, 0);
      }
      return DefWindowProcW(window, message, wParam, lParam);
    case kReapplyMessage:
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

DWORD WINAPI ThreadFunction(LPVOID) {
  CardLog("[ThreadFunction] star ThreadFunction");
  WNDCLASSW windowClass = {};
  windowClass.style = CS_HREDRAW;
  windowClass.lpfnWndProc = WndProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  windowClass.lpszClassName = L"PowerSavingCard";
  RegisterClassW(&windowClass);
  CardLog("[ThreadFunction] after set param.");
  HWND window = CreateWindowExW(0, L"PowerSavingCard", L"PSC", WS_OVERLAPPEDWINDOW, 100, 100, 300,
                                300, nullptr, nullptr, windowClass.hInstance, nullptr);
  ShowWindow(window, SW_HIDE);
  MSG message = {};
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue that a stop posts to
  Published(window);

  if (!IsFileExist(GetPowerSavingCardIniPath())) {
    WriteCardSetting(kCardSection, kStatusKey, L"OFF");
    WriteCardSetting(kWndProcSection, kSuspendKey, L"FALSE");
  }
  CardLog("[ThreadFunction] before checkPptPsFlagFromBIOS");
  checkPptPsFlagFromBIOS();
  CardLog("[ThreadFunction] after checkPptPsFlagFromBIOS");

  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    if (ReadCardSetting(kWndProcSection, kSuspendKey) == L"TRUE") {
      CardLog("[ThreadFunction] receive S3 / S4 Event");
      SWSetCpuPowerSavingStatus(ReadCardSetting(kCardSection, kStatusKey));
      WriteCardSetting(kWndProcSection, kSuspendKey, L"FALSE");
      CardLog("[ThreadFunction] S3 / S4 Event handled");
    }
  }
  // The class names this library's window procedure: it must not outlive the library, or a later
  // load would make its window with a procedure that is gone.
  if (IsWindow(window))
    DestroyWindow(window);
  UnregisterClassW(L"PowerSavingCard", windowClass.hInstance);
  CardLog("[ThreadFunction] END ThreadFunction");
  return 0;
}

void StartPowerSavingCardThread() {
  CardThread& card = Card();
  CardHostLog();
  BiosItemManager::GetInstance();
  static StopAtUnload stopAtUnload;
  std::lock_guard serial(card.lifecycle);
  std::unique_lock hold(card.lock);
  if (card.thread.Running())
    return;
  // A thread that ended had its window closed: this start makes a new one.
  card.threadId = 0;
  card.window = nullptr;
  card.queueReady = false;
  card.stopping = false;
  if (!card.thread.Start(ThreadFunction, nullptr)) {
    FileLog("[ThreadFunction] the thread could not be started");
    return;
  }
  // The window is there when the start returns, so that no suspend announced from now on is
  // missed.
  card.published.wait(hold, [&] { return card.queueReady; });
}

void StopPowerSavingCardThread() {
  CardThread& card = Card();
  std::lock_guard serial(card.lifecycle);
  {
    std::lock_guard hold(card.lock);
    if (!card.thread.Joinable())
      return;
    card.stopping = true;
    AskToEnd(card);
  }
  // Joined without the lock, which the thread takes to publish what it does. Once joined nothing
  // of this library runs on it any more.
  card.thread.Join();
  std::lock_guard hold(card.lock);
  card.threadId = 0;
  card.window = nullptr;
  card.queueReady = false;
  card.stopping = false;
}

void SetCardHostLog(ZHFLogCallback function, void* context, IZHFLibrary* plugin) {
  HostLog& log = CardHostLog();
  std::lock_guard hold(log.lock);
  log.function = function;
  log.context = context;
  log.plugin = plugin;
}

void ClearCardHostLog(IZHFLibrary* plugin) {
  HostLog& log = CardHostLog();
  std::lock_guard hold(log.lock);
  if (log.plugin != plugin)
    return;
  log.function = nullptr;
  log.context = nullptr;
  log.plugin = nullptr;
}

void PluginObjectCreated() {
  CardThread& card = Card();
  std::lock_guard hold(card.lock);
  ++card.objects;
}

void PluginObjectDestroyed() {
  CardThread& card = Card();
  bool last = false;
  {
    std::lock_guard hold(card.lock);
    last = --card.objects == 0;
  }
  if (last)
    StopPowerSavingCardThread();
}

}  // namespace boarddesk
