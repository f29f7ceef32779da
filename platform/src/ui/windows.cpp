// Window classes and windows: each window belongs to the thread that created it.
#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "plat/text.h"
#include "ui_state.h"
#include "win32/sync.h"

namespace ui {

namespace {

// Class names match without regard to case: "Edit" and "EDIT" share the key "EDIT". Both sides of
// a comparison must go through here.
std::wstring ClassKey(LPCWSTR name) {
  std::wstring key = name != nullptr ? name : L"";
  for (wchar_t& c : key)
    c = static_cast<wchar_t>(std::towupper(c));
  return key;
}

// An atom given in place of a class name (MAKEINTATOM).
bool IsAtom(LPCWSTR name) {
  // Null passes this test too, which is why the callers check for null on their own.
  return reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF;
}

// Finds a class by scanning for its atom or by looking up its name's key. The pointer leads into
// `state.classes`, so the caller holds the lock for as long as it uses the result.
const WindowClass* FindClassLocked(LPCWSTR name) {
  State& state = Ui();
  if (name == nullptr)
    return nullptr;
  if (IsAtom(name)) {
    const ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    for (const auto& [key, found] : state.classes)
      if (found.atom == atom)
        return &found;
    return nullptr;
  }
  const auto found = state.classes.find(ClassKey(name));
  return found == state.classes.end() ? nullptr : &found->second;
}

ATOM RegisterClassCommon(UINT style, WNDPROC procedure, HINSTANCE instance, LPCWSTR name) {
  // The atom test comes before `*name`, so a small integer in place of a pointer is never read as
  // an address.
  if (name == nullptr || procedure == nullptr || IsAtom(name) || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& state = Ui();
  std::lock_guard<std::mutex> hold(state.lock);
  const std::wstring key = ClassKey(name);
  if (state.classes.count(key) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass added;
  added.name = name;
  added.style = style;
  added.procedure = procedure;
  added.instance = instance;
  // The counter starts at 0xC000, so the first class gets 0xC000 and the second 0xC001.
  // Unregistering a class does not give its atom back.
  added.atom = state.nextAtom++;
  state.classes[key] = added;
  return added.atom;
}

// A message-only window is stored with a null parent too, so the parent alone would not tell it
// from a top-level window.
bool IsTopLevel(const Window& window) {
  return window.parent == nullptr && !window.messageOnly;
}

}  // namespace

State& Ui() {
  // Never destroyed: threads of plug-ins may still end while the process exits.
  static State* state = new State;
  return *state;
}

// The pointer leads into the map and holds only while the lock does: once it is released, the
// owning thread may destroy the window.
Window* FindWindowLocked(HWND window) {
  State& state = Ui();
  const auto found = state.windows.find(window);
  return found == state.windows.end() ? nullptr : &found->second;
}

// Copies the procedure pointer under the lock and calls it after the release. A procedure calls
// back into DefWindowProcW, DestroyWindow and others that take the same non-recursive mutex, and
// would deadlock otherwise. A window that is already gone yields 0 without a call.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> hold(Ui().lock);
    const Window* found = FindWindowLocked(window);
    if (found == nullptr)
      return 0;
    procedure = found->procedure;
  }
  return procedure(window, message, wParam, lParam);
}

}  // namespace ui

using ui::Ui;

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
  if (windowClass == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return ui::RegisterClassCommon(windowClass->style, windowClass->lpfnWndProc,
                                 windowClass->hInstance, windowClass->lpszClassName);
}

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  // The size shows that the caller uses the same layout; a mismatch is refused before any other
  // field is read.
  if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return ui::RegisterClassCommon(windowClass->style, windowClass->lpfnWndProc,
                                 windowClass->hInstance, windowClass->lpszClassName);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  ui::State& state = Ui();
  std::lock_guard<std::mutex> hold(state.lock);
  const ui::WindowClass* found = ui::FindClassLocked(className);
  if (found == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Taken from the class found, because `className` may be an atom. It is a copy, so it does not
  // depend on the entry that the erase below destroys.
  const std::wstring key = ui::ClassKey(found->name.c_str());
  for (const auto& [handle, window] : state.windows)
    if (ui::ClassKey(window.className.c_str()) == key) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  state.classes.erase(key);
  return TRUE;
}

// Works in two stages: the window enters the map under the lock, then its procedure gets
// WM_NCCREATE and WM_CREATE without it. The entry must come first, because CallProcedure and
// DefWindowProcW look the window up by its handle. The window is tied to the calling thread
// through that thread's queue.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID parameter) {
  ui::State& state = Ui();
  HWND handle = nullptr;
  {
    std::unique_lock<std::mutex> hold(state.lock);
    const ui::WindowClass* windowClass = ui::FindClassLocked(className);
    if (windowClass == nullptr) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // HWND_MESSAGE is a marker and not a window, so it skips the parent lookup and is kept as a
    // flag beside a null parent.
    const bool messageOnly = parent == HWND_MESSAGE;
    if (!messageOnly && parent != nullptr && ui::FindWindowLocked(parent) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    ui::Window window;
    // Handles look like Windows' ones: small, even, never reused within a run.
    handle = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x10010 + 4 * state.nextWindow));
    window.handle = handle;
    // One counter feeds the handle and the order: the first window gets 0x10010 and order 0, the
    // second 0x10014 and order 1.
    window.order = state.nextWindow++;
    window.className = windowClass->name;
    window.procedure = windowClass->procedure;
    // Visibility lives in `visible`, which ShowWindow sets only after the creation messages have
    // been accepted.
    window.style = style & ~static_cast<DWORD>(WS_VISIBLE);
    window.exStyle = exStyle;
    window.parent = messageOnly ? nullptr : parent;
    window.messageOnly = messageOnly;
    window.instance = instance;
    window.queue = ui::OwnQueue(hold);
    state.windows[handle] = window;
  }
  // The procedure sees the caller's own values: the style still has WS_VISIBLE and the parent may
  // be HWND_MESSAGE. The structure lives in this stack frame, so a procedure must copy what it
  // wants to keep.
  CREATESTRUCTW create{};
  create.lpCreateParams = parameter;
  create.hInstance = instance;
  create.hMenu = menu;
  create.hwndParent = parent;
  create.x = x;
  create.y = y;
  create.cx = width;
  create.cy = height;
  create.style = static_cast<LONG>(style);
  create.lpszName = windowName;
  create.lpszClass = className;
  create.dwExStyle = exStyle;
  const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  // WM_NCCREATE refuses with FALSE, which also keeps WM_CREATE from being sent, and WM_CREATE
  // refuses with -1. DefWindowProcW answers TRUE and 0, so a procedure that passes both on lets
  // the creation succeed.
  if (ui::CallProcedure(handle, WM_NCCREATE, 0, createParam) == FALSE ||
      ui::CallProcedure(handle, WM_CREATE, 0, createParam) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  if ((style & WS_VISIBLE) != 0)
    ShowWindow(handle, SW_SHOW);
  return handle;
}

// The order is WM_DESTROY, the children, WM_NCDESTROY and then the removal from the map, so the
// procedure can still use the handle during both messages. The lock is taken in short stretches
// because procedures run in between and call back in.
BOOL DestroyWindow(HWND window) {
  ui::State& state = Ui();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    const ui::Window* found = ui::FindWindowLocked(window);
    if (found == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Other threads are turned away, so the procedure gets its last messages on the thread that
    // owns the window.
    if (found->queue->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // Children first, as Windows destroys them with their parent.
  std::vector<HWND> children;
  {
    // The handles are gathered first: destroying a child erases it from the map walked here, and
    // DestroyWindow takes the lock itself.
    std::lock_guard<std::mutex> hold(state.lock);
    for (const auto& [handle, candidate] : state.windows)
      if (candidate.parent == window)
        children.push_back(handle);
  }
  ui::CallProcedure(window, WM_DESTROY, 0, 0);
  for (HWND child : children)
    DestroyWindow(child);
  ui::CallProcedure(window, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::mutex> hold(state.lock);
  // Looked up again, since a procedure may have destroyed the window while the lock was free.
  const auto found = state.windows.find(window);
  if (found != state.windows.end()) {
    auto& posted = found->second.queue->posted;
    // Messages still queued for the window have no procedure left to go to. `erase` returns the
    // next element, so only the other branch advances.
    for (auto message = posted.begin(); message != posted.end();) {
      if (message->hwnd == window) {
        // This record would normally be released after its dispatch, which will not happen now.
        // The call is made with the lock held.
        if (message->message == WM_INPUT)
          ui::ReleaseRawInput(message->lParam);
        message = posted.erase(message);
      } else {
        ++message;
      }
    }
    state.windows.erase(found);
  }
  if (state.foreground == window)
    state.foreground = nullptr;
  return TRUE;
}

BOOL IsWindow(HWND window) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  return ui::FindWindowLocked(window) != nullptr;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  const ui::Window* found = ui::FindWindowLocked(window);
  return found != nullptr && found->visible;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                        LPARAM lParam) {
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

// The fallback that procedures hand their messages to. It is what stores and returns the window's
// text, so a procedure that keeps the text messages to itself must do that work on its own.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The title is taken from the creation data here, so a procedure that does not pass
    // WM_NCCREATE on leaves the text empty.
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      std::lock_guard<std::mutex> hold(Ui().lock);
      ui::Window* found = ui::FindWindowLocked(window);
      if (found != nullptr && create != nullptr && create->lpszName != nullptr)
        found->text = create->lpszName;
      return TRUE;
    }
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> hold(Ui().lock);
      ui::Window* found = ui::FindWindowLocked(window);
      if (found == nullptr)
        return FALSE;
      const auto* text = reinterpret_cast<LPCWSTR>(lParam);
      found->text = text != nullptr ? text : L"";
      return TRUE;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> hold(Ui().lock);
      const ui::Window* found = ui::FindWindowLocked(window);
      return found != nullptr ? static_cast<LRESULT>(found->text.size()) : 0;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      // A size of 0 must stop here, because `wParam - 1` below would wrap round to a huge count.
      if (buffer == nullptr || wParam == 0)
        return 0;
      std::lock_guard<std::mutex> hold(Ui().lock);
      const ui::Window* found = ui::FindWindowLocked(window);
      const std::wstring text = found != nullptr ? found->text : L"";
      // wParam counts the terminator: with room for 5 and the text "Example", 4 characters and the
      // 0 are written and 4 is returned.
      const size_t count = std::min<size_t>(text.size(), wParam - 1);
      std::copy(text.begin(), text.begin() + count, buffer);
      buffer[count] = 0;
      return static_cast<LRESULT>(count);
    }
    // No lock is held in this case, because DestroyWindow takes it.
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_POWERBROADCAST:
      return TRUE;
    default:
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  ui::Window* found = ui::FindWindowLocked(window);
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_USERDATA:
      previous = found->userData;
      found->userData = value;
      break;
    case GWLP_WNDPROC:
      // Null is refused because CallProcedure calls the stored pointer without testing it.
      if (value == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      // The old procedure goes back to the caller, who can chain to it with CallWindowProcW. A
      // call already under way keeps the pointer it copied.
      previous = reinterpret_cast<LONG_PTR>(found->procedure);
      found->procedure = reinterpret_cast<WNDPROC>(value);
      break;
    case GWL_STYLE:
      previous = static_cast<LONG_PTR>(found->style);
      found->style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      previous = static_cast<LONG_PTR>(found->exStyle);
      found->exStyle = static_cast<DWORD>(value);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  // A previous value of 0 is told from a failure by the last error, as on Windows.
  SetLastError(0);
  return previous;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  const ui::Window* found = ui::FindWindowLocked(window);
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_USERDATA:
      return found->userData;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(found->procedure);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(found->instance);
    case GWL_STYLE:
      // Creation takes WS_VISIBLE out of the stored style, so the bit is added here from
      // `visible`.
      return static_cast<LONG_PTR>(found->style | (found->visible ? WS_VISIBLE : 0));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(found->exStyle);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// Every command but SW_HIDE makes the window visible. The result is the earlier visibility and not
// success, so showing a hidden window returns FALSE.
BOOL ShowWindow(HWND window, int command) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  ui::Window* found = ui::FindWindowLocked(window);
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const bool wasVisible = found->visible;
  found->visible = command != SW_HIDE;
  return wasVisible ? TRUE : FALSE;
}

// No one sees these windows, so there is nothing to wait for: the change is made at once.
BOOL ShowWindowAsync(HWND window, int command) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ShowWindow(window, command);
  return TRUE;
}

BOOL UpdateWindow(HWND window) {
  return IsWindow(window);
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Sent as a message, so the window's procedure can see or replace the text before DefWindowProcW
  // stores it. The lock must be free here, because the handlers take it.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  // The ANSI code page of the machine's programs; the texts given here are ASCII.
  const std::wstring wide = text != nullptr ? plat::FromUtf8(text) : L"";
  return SetWindowTextW(window, text != nullptr ? wide.c_str() : nullptr);
}

int GetWindowTextW(HWND window, LPWSTR text, int size) {
  // A negative size would become a huge WPARAM in the cast below and defeat the limit in
  // WM_GETTEXT.
  if (text == nullptr || size <= 0)
    return 0;
  return static_cast<int>(
      SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

// Returns the newest top-level window that meets the conditions; a null argument sets none. Class
// names are compared without regard to case, titles exactly.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  const ui::Window* best = nullptr;
  const std::wstring key =
      className != nullptr && !ui::IsAtom(className) ? ui::ClassKey(className) : std::wstring();
  for (const auto& [handle, window] : Ui().windows) {
    if (!ui::IsTopLevel(window))
      continue;
    if (className != nullptr && ui::ClassKey(window.className.c_str()) != key)
      continue;
    if (windowName != nullptr && window.text != windowName)
      continue;
    // The newest window is on top of the Z order and found first.
    if (best == nullptr || window.order > best->order)
      best = &window;
  }
  if (best == nullptr) {
    SetLastError(0);
    return nullptr;
  }
  return best->handle;
}

// Takes a snapshot under the lock and calls back without it, so the callback may create, destroy
// or query windows. Windows created meanwhile are not visited.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
  if (callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::pair<uint64_t, HWND>> topLevel;
  {
    std::lock_guard<std::mutex> hold(Ui().lock);
    for (const auto& [handle, window] : Ui().windows)
      if (ui::IsTopLevel(window))
        topLevel.emplace_back(window.order, handle);
  }
  // Pairs compare by `order` first, and no two windows share one, so this gives the creation
  // order.
  std::sort(topLevel.begin(), topLevel.end());
  // An earlier callback may have destroyed this window, so each handle is checked just before its
  // turn.
  for (const auto& [order, handle] : topLevel)
    if (IsWindow(handle) && !callback(handle, lParam))
      break;
  return TRUE;
}

BOOL SetForegroundWindow(HWND window) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  const ui::Window* found = ui::FindWindowLocked(window);
  if (found == nullptr)
    return FALSE;
  Ui().foreground = window;
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> hold(Ui().lock);
  return Ui().foreground;
}

// The thread id comes from the queue assigned at creation. The map holds this process's windows
// alone, so the process id is its own. On failure `processId` is left untouched.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  const ui::Window* found = ui::FindWindowLocked(window);
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId != nullptr)
    *processId = static_cast<DWORD>(getpid());
  return found->queue->threadId;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // Only the system's own cursors exist here; a module's cursor resource is not found.
  const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
  // Id 32512 (0x7F00) gives the handle 0x17F00.
  if (instance != nullptr || id < 32512 || id > 32651) {
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(0x10000 + id);
}

// The handles are computed from the index: 0 gives 0x01900010 and 19, the last one accepted, gives
// 0x0190005C.
HGDIOBJ GetStockObject(int object) {
  if (object < 0 || object > 19)
    return nullptr;
  return reinterpret_cast<HGDIOBJ>(static_cast<ULONG_PTR>(0x01900010 + 4 * object));
}
