// Thread message queues: posted messages wait in the receiver's queue; sent messages from other
// threads are delivered inside the receiver's GetMessageW/PeekMessageW (or while it waits on a
// send of its own), and WM_QUIT comes once nothing posted is left.
#include <algorithm>
#include <chrono>

#include "machine_clock.h"
#include "ui_state.h"
#include "win32/sync.h"

namespace ui {

namespace {

// Ends the thread's queue when the thread ends: its windows go, its senders are answered.
struct QueueOwner {
  // Zero means that the thread has not made a queue, and its end then needs no cleanup.
  DWORD threadId = 0;
  ~QueueOwner() {
    if (threadId != 0)
      EndThreadQueue(threadId);
  }
};
// OwnQueue stores the thread id here when it makes a queue; that also constructs the object, so
// its destructor runs at thread exit.
thread_local QueueOwner t_owner;

// A null window accepts every message, the handle -1 accepts only messages without a window, and
// another handle must match exactly. The range includes both ends: 0x100 to 0x102 accepts 0x102,
// while 0 and 0 switch the range off.
bool Matches(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
  if (window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
    if (message.hwnd != nullptr)
      return false;
  } else if (window != nullptr && message.hwnd != window) {
    return false;
  }
  if (filterMin == 0 && filterMax == 0)
    return true;
  return message.message >= filterMin && message.message <= filterMax;
}

// Looks the window up in the shared state, so the caller must hold the lock.
bool ValidFilterWindow(HWND window) {
  return window == nullptr || window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) ||
         FindWindowLocked(window) != nullptr;
}

// One step of GetMessageW/PeekMessageW under the lock: true with `out` filled when a message is
// there to be returned.
bool TakeMessage(std::unique_lock<std::mutex>& held, ThreadQueue& queue, MSG* out, HWND window,
                 UINT filterMin, UINT filterMax, bool remove) {
  // This comes before the scan because it drops the lock while window procedures run, and they may
  // change the posted list. An iterator taken earlier could be left dangling.
  DeliverSent(held, queue);
  for (auto message = queue.posted.begin(); message != queue.posted.end(); ++message) {
    if (!Matches(*message, window, filterMin, filterMax))
      continue;
    *out = *message;
    // Noted for GetMessageTime even if the message is only peeked at and stays in the queue.
    queue.lastMessageTime = static_cast<LONG>(message->time);
    if (remove)
      queue.posted.erase(message);
    return true;
  }
  // Reached when no posted message passed the filter. The filter is not applied to WM_QUIT itself,
  // and a peek without removal leaves the flag set.
  if (queue.quit) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(queue.quitCode);
    out->time = GetTickCount();
    if (remove)
      queue.quit = false;
    return true;
  }
  return false;
}

// Sends to a window of another thread and waits for the answer, delivering what is sent to this
// thread meanwhile (two threads that send to each other would otherwise wait for ever).
bool SendAcrossThreads(std::unique_lock<std::mutex>& held, ThreadQueue& target, HWND window,
                       UINT message, WPARAM wParam, LPARAM lParam, UINT timeout, LRESULT* result) {
  State& state = Ui();
  // Shared ownership matters on a timeout: the receiver may still be running the procedure and
  // will write its answer into this object after the sender has left.
  auto sent = std::make_shared<SentMessage>();
  sent->window = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  target.sent.push_back(sent);
  WakeQueues(state);
  std::shared_ptr<ThreadQueue> own = OwnQueue(held);
  // Fixed once, before the loop, so that wakes meant for other threads do not lengthen the wait.
  // With INFINITE it is not used.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  while (!sent->done) {
    DeliverSent(held, *own);
    // DeliverSent may have dropped the lock, and the answer and its wake may have come in that
    // time. Waiting without this second look could miss them.
    if (sent->done)
      break;
    if (timeout == INFINITE) {
      state.changed.wait(held);
    } else if (state.changed.wait_until(held, deadline) == std::cv_status::timeout && !sent->done) {
      // Too late: the receiver will not find it any more.
      auto& waiting = target.sent;
      // If the receiver has already taken the message, nothing is found to erase: the procedure
      // still runs to its end and its answer is discarded.
      waiting.erase(std::remove(waiting.begin(), waiting.end(), sent), waiting.end());
      return false;
    }
  }
  *result = sent->result;
  return true;
}

LRESULT SendCommon(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT timeout,
                   bool* delivered);

// The MSG only carries arguments, with the timeout in its time field. Each window gets the full
// timeout: three hung windows at 100 ms each cost about 300 ms. TRUE keeps the enumeration going
// after a failed send.
BOOL CALLBACK BroadcastOne(HWND window, LPARAM context) {
  auto* message = reinterpret_cast<const MSG*>(context);
  bool delivered = false;
  SendCommon(window, message->message, message->wParam, message->lParam, message->time, &delivered);
  return TRUE;
}

// Takes one of three routes: a broadcast enumerates windows and comes back here for each, a window
// of this thread is called directly, and another thread's window goes through SendAcrossThreads.
// *delivered tells an answer of 0 from a failure.
LRESULT SendCommon(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT timeout,
                   bool* delivered) {
  *delivered = false;
  if (window == HWND_BROADCAST) {
    MSG broadcast{};
    broadcast.message = message;
    broadcast.wParam = wParam;
    broadcast.lParam = lParam;
    broadcast.time = timeout;
    // Done before the lock is taken, because each callback locks the same non-recursive mutex. The
    // broadcast counts as delivered whatever the single sends returned.
    EnumWindows(&BroadcastOne, reinterpret_cast<LPARAM>(&broadcast));
    *delivered = true;
    return 0;
  }
  State& state = Ui();
  std::unique_lock<std::mutex> held(state.lock);
  const Window* found = FindWindowLocked(window);
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // This copy keeps the queue alive while the wait releases the lock. The window entry may be
  // erased in that time, so found must not be used after it.
  std::shared_ptr<ThreadQueue> target = found->queue;
  if (target->threadId == GetCurrentThreadId()) {
    OwnQueue(held);
    // The procedure runs without the lock, since it may well call back into these functions, which
    // take it themselves.
    held.unlock();
    *delivered = true;
    return CallProcedure(window, message, wParam, lParam);
  }
  LRESULT result = 0;
  if (!SendAcrossThreads(held, *target, window, message, wParam, lParam, timeout, &result)) {
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  *delivered = true;
  return result;
}

}  // namespace

// Finds the calling thread's queue or makes it on first use. The unnamed parameter stands for the
// held lock: the map of queues is read and perhaps changed here.
std::shared_ptr<ThreadQueue> OwnQueue(std::unique_lock<std::mutex>&) {
  State& state = Ui();
  const DWORD threadId = GetCurrentThreadId();
  auto& queue = state.queues[threadId];
  if (queue == nullptr || !queue->alive) {
    queue = std::make_shared<ThreadQueue>();
    queue->threadId = threadId;
    t_owner.threadId = threadId;
  }
  return queue;
}

// The caller must hold the lock. Queue the message before waking, so that a woken receiver finds
// it.
void PostLocked(ThreadQueue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG posted{};
  posted.hwnd = window;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  posted.time = GetTickCount();
  queue.posted.push_back(posted);
  WakeQueues(Ui());
}

// Runs until the list is empty, including messages that arrive during a call. The lock is held on
// entry and on return but released around each procedure, so callers must not rely on what they
// read before.
void DeliverSent(std::unique_lock<std::mutex>& held, ThreadQueue& queue) {
  while (!queue.sent.empty()) {
    std::shared_ptr<SentMessage> sent = queue.sent.front();
    // Taken off before unlocking: a procedure that peeks or sends comes back into this function
    // and would otherwise deliver the same message again.
    queue.sent.pop_front();
    held.unlock();
    const LRESULT result = CallProcedure(sent->window, sent->message, sent->wParam, sent->lParam);
    held.lock();
    // The answer is stored before done, both under the lock, so a sender that sees done also sees
    // the result.
    sent->result = result;
    sent->done = true;
    WakeQueues(Ui());
  }
}

// Takes the lock itself, so it must not be called with it held. Everything that others could wait
// on or find through this queue is settled here before the final wake.
void EndThreadQueue(DWORD threadId) {
  State& state = Ui();
  std::unique_lock<std::mutex> held(state.lock);
  const auto found = state.queues.find(threadId);
  if (found == state.queues.end())
    return;
  // Holds the queue past its removal from the map, as it is still needed for the clearing and for
  // comparing windows.
  std::shared_ptr<ThreadQueue> queue = found->second;
  queue->alive = false;
  state.queues.erase(found);
  // Senders still waiting are let go without an answer from a procedure; otherwise an INFINITE
  // send would stay blocked.
  for (auto& sent : queue->sent)
    sent->done = true;
  queue->sent.clear();
  // Undispatched input still owns its record, which is given up so that WaitRawInputHandled can
  // finish. This takes the raw input lock inside the UI lock, the same order as in
  // DeliverRawInput.
  for (const MSG& message : queue->posted)
    if (message.message == WM_INPUT)
      ReleaseRawInput(message.lParam);
  queue->posted.clear();
  for (auto window = state.windows.begin(); window != state.windows.end();) {
    if (window->second.queue == queue) {
      if (state.foreground == window->first)
        state.foreground = nullptr;
      window = state.windows.erase(window);
    } else {
      ++window;
    }
  }
  WakeQueues(state);
}

}  // namespace ui

using ui::Ui;

// Has three results: -1 for bad arguments, FALSE for WM_QUIT and TRUE for the rest. A loop that
// tests only for non-zero would go on after an error.
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  ui::State& state = Ui();
  std::unique_lock<std::mutex> held(state.lock);
  if (message == nullptr || !ui::ValidFilterWindow(window)) {
    SetLastError(message == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  std::shared_ptr<ui::ThreadQueue> queue = ui::OwnQueue(held);
  plat::clock::IdleWait idle(nullptr, &state.stirs);
  while (!ui::TakeMessage(held, *queue, message, window, filterMin, filterMax, true)) {
    idle.Looked();
    // The wait releases the lock, and the condition is shared by all queues, so a wake may concern
    // another thread; the loop looks again each time.
    state.changed.wait(held);
  }
  return message->message == WM_QUIT ? FALSE : TRUE;
}

// Does not wait for a message, yet still delivers sent messages first, so window procedures can
// run inside it even when it returns FALSE.
BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  ui::State& state = Ui();
  std::unique_lock<std::mutex> held(state.lock);
  if (message == nullptr || !ui::ValidFilterWindow(window)) {
    SetLastError(message == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::shared_ptr<ui::ThreadQueue> queue = ui::OwnQueue(held);
  return ui::TakeMessage(held, *queue, message, window, filterMin, filterMax,
                         (remove & PM_REMOVE) != 0)
             ? TRUE
             : FALSE;
}

// Key messages would become character messages; nothing here types, so there is nothing to add.
BOOL TranslateMessage(const MSG* message) {
  return message != nullptr &&
         (message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN);
}

LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr)
    return 0;
  {
    // The lock covers only the lookup and ends with this scope, before the procedure is called.
    std::lock_guard<std::mutex> hold(Ui().lock);
    const ui::Window* found = ui::FindWindowLocked(message->hwnd);
    // A message may outlive its window, or be dispatched on a thread that does not own it. Its
    // input record is still released, or WaitRawInputHandled would wait on it until its timeout.
    if (found == nullptr || found->queue->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      if (message->message == WM_INPUT)
        ui::ReleaseRawInput(message->lParam);
      return 0;
    }
  }
  // The record is released only after the procedure returns, because the procedure reads it
  // through GetRawInputData.
  const LRESULT result =
      ui::CallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
  if (message->message == WM_INPUT)
    ui::ReleaseRawInput(message->lParam);
  return result;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ui::State& state = Ui();
  std::unique_lock<std::mutex> held(state.lock);
  if (window == nullptr) {
    // With no window the message goes to the caller's own queue, which is made if needed.
    ui::PostLocked(*ui::OwnQueue(held), nullptr, message, wParam, lParam);
    return TRUE;
  }
  if (window == HWND_BROADCAST) {
    // Reaches top-level windows only, one message per window, so a thread with two such windows
    // receives two. The lock stays held throughout, so the map cannot change under the loop.
    for (const auto& [handle, found] : state.windows)
      if (found.parent == nullptr && !found.messageOnly)
        ui::PostLocked(*found.queue, handle, message, wParam, lParam);
    return TRUE;
  }
  const ui::Window* found = ui::FindWindowLocked(window);
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ui::PostLocked(*found->queue, window, message, wParam, lParam);
  return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  bool delivered = false;
  return ui::SendCommon(window, message, wParam, lParam, INFINITE, &delivered);
}

// The unnamed flags have no effect here. On failure *result is set to 0, so only the return value
// tells a timeout from an answer of 0.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT,
                            UINT timeout, PDWORD_PTR result) {
  bool delivered = false;
  const LRESULT answer = ui::SendCommon(window, message, wParam, lParam, timeout, &delivered);
  if (result != nullptr)
    *result = static_cast<DWORD_PTR>(answer);
  return delivered ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  ui::State& state = Ui();
  std::lock_guard<std::mutex> hold(state.lock);
  const auto found = state.queues.find(threadId);
  // The target must already have a queue, which a thread gets through its first call that reaches
  // OwnQueue. Until then posting to it fails.
  if (found == state.queues.end() || !found->second->alive) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  ui::PostLocked(*found->second, nullptr, message, wParam, lParam);
  return TRUE;
}

// Sets a flag instead of posting, which lets TakeMessage hand out matching posted messages first.
// A second call before the quit is taken replaces the exit code.
void PostQuitMessage(int exitCode) {
  ui::State& state = Ui();
  std::unique_lock<std::mutex> held(state.lock);
  std::shared_ptr<ui::ThreadQueue> queue = ui::OwnQueue(held);
  queue->quit = true;
  queue->quitCode = exitCode;
  WakeQueues(state);
}

// Gives the time of the last posted message that TakeMessage returned; WM_QUIT does not change it.
LONG GetMessageTime() {
  ui::State& state = Ui();
  std::unique_lock<std::mutex> held(state.lock);
  return ui::OwnQueue(held)->lastMessageTime;
}
