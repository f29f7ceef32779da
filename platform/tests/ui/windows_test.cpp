// Hidden windows and their message loops: windows belong to their thread, posted messages come
// out of GetMessageW in order, sent ones are handled inside it, and WM_QUIT ends the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "win32.h"

namespace {

// Runs windows whose procedure records chosen messages in a Seen, then checks their order, thread,
// results and error codes. The address of the Seen travels as the creation parameter: Procedure
// puts it in the window's user data at WM_CREATE and reads it back for later messages, so a Seen
// must outlive its window. WindowThread creates such a window on a thread of its own, runs the
// loop there and keeps what GetMessageW returned. The lock is there because Procedure can add on
// that thread while a test reads. Destroying a recorded window posts the quit that ends its
// thread's loop.
struct Seen {
  std::mutex lock;
  std::vector<UINT> messages;  // as the window procedure saw them
  std::vector<DWORD> threads;
  LONG_PTR createParameter = 0;

  void Add(UINT message) {
    std::lock_guard<std::mutex> hold(lock);
    messages.push_back(message);
    threads.push_back(GetCurrentThreadId());
  }
  std::vector<UINT> Messages() {
    std::lock_guard<std::mutex> hold(lock);
    return messages;
  }
};

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // Only -1 would make the creation fail, so 1 lets it go on just as 0 would.
    return 1;
  }
  auto* seen = reinterpret_cast<Seen*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Null for messages that arrive before WM_CREATE, and for the whole life of a window created
  // without a parameter: such a window records nothing and posts no quit when destroyed.
  if (seen == nullptr)
    return DefWindowProcW(window, message, wParam, lParam);
  if (message >= WM_APP || message == WM_DESTROY || message == WM_POWERBROADCAST)
    seen->Add(message);
  if (message == WM_DESTROY) {
    // The 7 becomes the wParam of WM_QUIT, which the loop of WindowThread keeps as its exit code.
    PostQuitMessage(7);
    return 0;
  }
  // A result that default handling would not give, so a sender that gets 42 knows that this
  // procedure answered.
  if (message == WM_APP + 2)
    return 42;
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterTestClass() {
  // The static initialiser registers the class once per process, however many tests call this; a
  // second RegisterClassW of the same name would fail and give 0.
  static const ATOM atom = [] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Procedure;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    windowClass.lpszClassName = L"KovoTestWindow";
    return RegisterClassW(&windowClass);
  }();
  ASSERT_NE(atom, 0);
}

// A thread with one hidden window and a message loop, as the plug-ins run them.
class WindowThread {
 public:
  explicit WindowThread(Seen* seen, HWND parent = nullptr) {
    RegisterTestClass();
    // Manual reset, not signalled: the constructor waits on it until window_ is set. The handle is
    // captured by value, and SetEvent is the thread's last use of it, so the constructor can close
    // it after the wait.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, seen, parent, ready] {
      window_ = CreateWindowExW(0, L"KovoTestWindow", L"Test", WS_OVERLAPPEDWINDOW, 100, 100, 300,
                                300, parent, nullptr, nullptr, seen);
      ShowWindow(window_, SW_HIDE);
      SetEvent(ready);
      MSG message;
      BOOL got;
      // GetMessageW gives 0 for WM_QUIT and -1 for an error, so a plain test for non-zero would
      // loop on errors. WM_QUIT itself is therefore never added to retrieved_.
      while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        retrieved_.push_back(message.message);
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      exitCode_ = got == 0 ? static_cast<int>(message.wParam) : -1;
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
  // Covers tests that did not call Close(), also when an ASSERT leaves early: destroying a
  // std::thread that is still joinable would terminate the process.
  ~WindowThread() {
    if (thread_.joinable()) {
      PostMessageW(window_, WM_CLOSE, 0, 0);
      thread_.join();
    }
  }
  HWND window() const { return window_; }
  // Ends the loop with WM_CLOSE and returns what GetMessageW handed to the loop.
  std::vector<UINT> Close() {
    // The posted WM_CLOSE reaches DefWindowProcW, which destroys the window; WM_DESTROY then posts
    // the quit and the loop ends. The join has to come before retrieved_ is read, as the thread
    // writes it without a lock. Call this once: a second join would throw.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    return retrieved_;
  }
  int exitCode() const { return exitCode_; }

 private:
  // Started in the constructor's body, when the members below already have their initial values.
  // Started from the initialiser list, it would run while they were still being set.
  std::thread thread_;
  HWND window_ = nullptr;
  std::vector<UINT> retrieved_;
  // Written when the loop ends, so it means something only after the join.
  int exitCode_ = 0;
};

}  // namespace

TEST(Windows, AHiddenWindowTakesPostedAndSentMessagesInOrderAndEndsOnQuit) {
  Seen seen;
  WindowThread thread(&seen);
  ASSERT_NE(thread.window(), nullptr);
  EXPECT_FALSE(IsWindowVisible(thread.window()));

  // A send returns once it has been handled, so the posts after it come after it.
  EXPECT_EQ(SendMessageW(thread.window(), WM_APP + 2, 0, 0), 42);
  EXPECT_TRUE(PostMessageW(thread.window(), WM_APP, 0, 0));
  EXPECT_TRUE(PostMessageW(thread.window(), WM_APP + 1, 0, 0));
  const std::vector<UINT> retrieved = thread.Close();

  EXPECT_EQ(thread.exitCode(), 7);
  // The sent message never came out of GetMessageW: it was handled inside it.
  EXPECT_EQ(retrieved, (std::vector<UINT>{WM_APP, WM_APP + 1, WM_CLOSE}));
  // The two lists differ by design: WM_DESTROY is sent by DestroyWindow and so never passes
  // through GetMessageW, while WM_CLOSE is retrieved but is not among the messages Procedure
  // records.
  EXPECT_EQ(seen.Messages(), (std::vector<UINT>{WM_APP + 2, WM_APP, WM_APP + 1, WM_DESTROY}));
  // Every message, the sent one too, ran on the window's own thread.
  for (DWORD threadId : seen.threads)
    EXPECT_EQ(threadId, seen.threads.front());
  // The thread list is read without its lock, which works because Close() has already joined the
  // only thread that adds to it.
  EXPECT_NE(seen.threads.front(), GetCurrentThreadId());
  EXPECT_FALSE(IsWindow(thread.window()));
}

TEST(Windows, OnlyTheOwningThreadMayDestroyAWindow) {
  Seen seen;
  WindowThread thread(&seen);
  // Cleared so that the code checked below can only come from the refused DestroyWindow.
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(thread.window()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IsWindow(thread.window()));
  DWORD process = 0;
  EXPECT_NE(GetWindowThreadProcessId(thread.window(), &process), GetCurrentThreadId());
  EXPECT_EQ(process, static_cast<DWORD>(getpid()));
  thread.Close();
  // window() still returns the old handle value after Close(). The error is now the invalid
  // handle, not the denied access, because the window is gone.
  EXPECT_FALSE(DestroyWindow(thread.window()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(Windows, QuitComesAfterWhatWasPostedBeforeIt) {
  MSG message;
  // A thread has its queue from its first user-interface call: the usual peek makes it.
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 5, 1, 2));
  PostQuitMessage(3);
  // With a null window the message goes to the calling thread's own queue.
  PostMessageW(nullptr, WM_APP + 6, 0, 0);
  // PM_NOREMOVE leaves the message queued, so the GetMessageW below returns the same one again.
  EXPECT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_APP + 5));
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_APP + 5));
  EXPECT_EQ(message.lParam, 2);
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  // Posted after PostQuitMessage(3) and yet retrieved before the quit: WM_QUIT is held back as a
  // mark on the queue and handed out only when no posted message is left. The order is WM_APP + 5,
  // WM_APP + 6, WM_QUIT.
  EXPECT_EQ(message.message, static_cast<UINT>(WM_APP + 6));
  EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 3u);
  // Retrieving the quit used it up. One left behind would end the next loop on this thread.
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));

  EXPECT_EQ(GetMessageW(&message, reinterpret_cast<HWND>(0x7777), 0, 0), -1);
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x7777), WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(Windows, ClassesWindowDataTextAndFinding) {
  RegisterTestClass();
  WNDCLASSW again{};
  again.lpfnWndProc = &Procedure;
  // Class names are compared without regard to case, so this collides with the class registered
  // above.
  again.lpszClassName = L"kovotestwindow";
  EXPECT_EQ(RegisterClassW(&again), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  EXPECT_EQ(
      CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
      nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

  Seen seen;
  HWND window = CreateWindowExW(0, L"KovoTestWindow", L"PSC", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                nullptr, &seen);
  // Shares class and title with the other window but has no creation parameter, so destroying it
  // neither records a message nor posts a quit.
  HWND hidden = CreateWindowExW(0, L"KovoTestWindow", L"PSC", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&seen));
  // Message-only windows are never found, and never get broadcasts.
  EXPECT_EQ(FindWindowW(L"KOVOTESTWINDOW", L"PSC"), window);
  EXPECT_TRUE(SetWindowTextA(window, "Power Saving Card."));
  wchar_t text[64] = {0};
  // The result counts characters without the terminator: "Power Saving Card." has 18.
  EXPECT_EQ(GetWindowTextW(window, text, 64), 18);
  EXPECT_STREQ(text, L"Power Saving Card.");
  EXPECT_EQ(FindWindowW(nullptr, L"PSC"), nullptr);
  // ShowWindow returns whether the window was visible before, not whether the call worked; the
  // window was created without WS_VISIBLE, so FALSE is expected.
  EXPECT_FALSE(ShowWindow(window, SW_SHOW));
  EXPECT_TRUE(ShowWindowAsync(window, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(SetForegroundWindow(window));
  EXPECT_EQ(GetForegroundWindow(), window);

  EXPECT_TRUE(PostMessageW(HWND_BROADCAST, WM_APP + 9, 0, 0));
  EXPECT_TRUE(DestroyWindow(hidden));
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  MSG message;
  // What was posted to a destroyed window goes with it; WM_DESTROY asked for the quit.
  EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
  // The broadcast WM_APP + 9 was posted but no loop ran before the window was destroyed, so only
  // the directly sent WM_DESTROY reached Procedure.
  EXPECT_EQ(seen.Messages(), (std::vector<UINT>{WM_DESTROY}));
}

TEST(Windows, AThreadThatEndsTakesItsWindowsAndAnswersItsSenders) {
  RegisterTestClass();
  HWND window = nullptr;
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    // This thread runs no loop and never destroys the window; the window goes because its thread
    // ends.
    window = CreateWindowExW(0, L"KovoTestWindow", L"Gone", 0, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
    SetEvent(made);
  });
  WaitForSingleObject(made, INFINITE);
  owner.join();
  CloseHandle(made);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(SendMessageW(window, WM_APP, 0, 0), 0);
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST(Windows, TwoThreadsThatSendToEachOtherBothGetAnswers) {
  // Declared before the window threads and so destroyed after them: their destructors join, and
  // Procedure writes to these until then.
  Seen first, second;
  WindowThread a(&first), b(&second);
  std::atomic<LRESULT> fromA{0};
  // While a thread waits for its own send, what is sent to it is handled.
  std::thread sender([&] { fromA = SendMessageW(a.window(), WM_APP + 2, 0, 0); });
  // Runs while the other thread's send to the first window may still be pending; each window
  // thread answers from inside GetMessageW.
  EXPECT_EQ(SendMessageW(b.window(), WM_APP + 2, 0, 0), 42);
  sender.join();
  EXPECT_EQ(fromA.load(), 42);
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(a.window(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0, SMTO_NORMAL,
                                30000, &answer),
            0);
  // Procedure records WM_POWERBROADCAST and passes it on, so this TRUE is the answer of
  // DefWindowProcW.
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
}
