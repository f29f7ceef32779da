// Named pipes of the local machine ("\\.\pipe\NAME", the name without regard to letter case), in
// message mode: one request, one reply. Here a pipe is a Unix sequenced-packet socket under
// <root>/run/pipes/, a folder only the machine's user can enter. The server side of the layer is
// plat/pipe_server.h.
#pragma once

#include "win32/types.h"

#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000u
#define NMPWAIT_NOWAIT 0x00000001u
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu
#ifndef ERROR_BAD_NETPATH
#define ERROR_BAD_NETPATH 53L
#endif
#ifndef ERROR_SEM_TIMEOUT
#define ERROR_SEM_TIMEOUT 121L
#endif

// Connects, writes the request as one message, reads one reply and disconnects. A server here
// takes every client at once, so the pipe is never busy and the timeout (which Windows spends
// waiting for a busy pipe) is not needed. A reply longer than outBufferSize fills the buffer and
// fails with ERROR_MORE_DATA. ERROR_FILE_NOT_FOUND when no server serves the name,
// ERROR_BAD_NETPATH for a server other than ".", ERROR_BROKEN_PIPE when the server closes without
// a reply.
KOVO_EXPORT_C BOOL CallNamedPipeW(LPCWSTR namedPipeName, LPVOID inBuffer, DWORD inBufferSize,
                                  LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesRead,
                                  DWORD timeout);
// TRUE when a server serves the pipe and takes connections now; FALSE with ERROR_FILE_NOT_FOUND at
// once when no server has created it (as on Windows, where the call waits only for a busy pipe).
KOVO_EXPORT_C BOOL WaitNamedPipeW(LPCWSTR namedPipeName, DWORD timeout);
