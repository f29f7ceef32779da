// The stop request of the upload client: while it stands, a job ends between requests, the
// request in progress is aborted, the pause after an attempt ends at once and no new job starts.
#pragma once

#include "win32.h"

namespace telemetrylink {

void setStopRequested(bool stop);
bool stopRequested();

// The session of the request in progress, closed by a stop request.
void registerActiveSession(HINTERNET session);
void unregisterActiveSession(HINTERNET session);

// Waits on the machine clock; false when a stop request ended the wait early.
bool pauseUnlessStopped(DWORD milliseconds);

}  // namespace telemetrylink
