// A plug-in's thread that its owner always waits for: joined by Join() or when the owner goes,
// never left to run on alone, so no code of a plug-in can still be running on it once the
// plug-in's module has gone. Its threads are the layer's, which the machine clock counts when it
// looks for an idle process.
#pragma once

#include <functional>

#include "win32/owners.h"
#include "win32/sync.h"
#include "win32/types.h"

class JoinedThread {
 public:
  JoinedThread() = default;
  ~JoinedThread() { Join(); }
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;

  // Joins the thread this owner held, then runs `routine(parameter)` on a new one; its id in
  // `threadId` when given. False with the last error set when no thread could start.
  bool Start(LPTHREAD_START_ROUTINE routine, void* parameter, DWORD* threadId = nullptr);
  bool Start(std::function<DWORD()> routine, DWORD* threadId = nullptr);
  // Waits until the thread's routine has returned and lets the thread go; nothing when no thread
  // is held. Called on the held thread itself (its routine dropped the last reference to the
  // object that holds this owner), the thread cannot wait for itself: it is let go to finish its
  // return alone.
  void Join();
  // Join() that waits at most `milliseconds`: false, the thread still held, when its routine is
  // still running then; so that an owner can say that it still waits.
  bool JoinWithin(DWORD milliseconds);

  // A thread was started and has not been joined yet.
  bool Joinable() const { return handle_.IsValid(); }
  // A thread was started, has not been joined, and its routine has not returned yet.
  bool Running() const;

 private:
  ScopedKernelHandle handle_;
  DWORD id_ = 0;
};
