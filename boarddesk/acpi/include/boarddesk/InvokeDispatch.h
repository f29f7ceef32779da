// BoardDesk's late-bound dispatch routine is the board library's (board/InvokeDispatch.h).
#pragma once

#include "board/InvokeDispatch.h"
