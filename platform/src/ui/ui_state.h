// The process's windows, classes and thread message queues. One lock guards all of it and one
// condition variable wakes every waiting thread when anything arrives: the windows here are few
// and hidden, so simplicity wins over throughput.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/user.h"

namespace ui {

// A message sent from another thread, waiting to be delivered inside the receiver's
// GetMessageW/PeekMessageW; the sender waits for `done`.
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
};

struct ThreadQueue {
  DWORD threadId = 0;
  bool alive = true;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  LONG lastMessageTime = 0;
};

struct WindowClass {
  std::wstring name;
  UINT style = 0;
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  ATOM atom = 0;
};

struct Window {
  HWND handle = nullptr;
  std::wstring className;
  std::wstring text;
  WNDPROC procedure = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;
  bool messageOnly = false;
  bool visible = false;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  std::shared_ptr<ThreadQueue> queue;
  uint64_t order = 0;  // creation order: the order of EnumWindows and of broadcasts
};

struct State {
  std::mutex lock;
  std::condition_variable changed;
  // Bumped with every wake of `changed`, under the lock: a queue's waiter that has not looked since
  // may have a message.
  std::atomic<uint64_t> stirs{0};
  std::map<std::wstring, WindowClass> classes;  // by upper-case name
  std::map<HWND, Window> windows;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  uint64_t nextWindow = 0;
  ATOM nextAtom = 0xC000;
  HWND foreground = nullptr;
};

State& Ui();

// Wakes every waiter of a queue; the caller holds Ui().lock.
inline void WakeQueues(State& state) {
  ++state.stirs;
  state.changed.notify_all();
}

// The calling thread's queue, made on first use, as Windows makes one at a thread's first
// user-interface call. The caller holds Ui().lock.
std::shared_ptr<ThreadQueue> OwnQueue(std::unique_lock<std::mutex>& held);
// Null when `window` is not a window of this process. The caller holds the lock.
Window* FindWindowLocked(HWND window);
// Posts under the lock held; `time` is the tick count of the post.
void PostLocked(ThreadQueue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure on this thread, without the lock.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Delivers every message sent to this thread; the lock is held on entry and on return.
void DeliverSent(std::unique_lock<std::mutex>& held, ThreadQueue& queue);
// Removes the windows of a thread that ends and answers what was sent to it.
void EndThreadQueue(DWORD threadId);
// Raw-input records are released once the WM_INPUT that carries them has been dispatched.
void ReleaseRawInput(LPARAM input);

}  // namespace ui
