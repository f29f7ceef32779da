// PanelHwInfo's log lines: the stamped writer of the library's own logger record, which is set up
// by the first line of each load.
#pragma once

namespace panel_hw_info {

void Log(const char* format, ...);

}  // namespace panel_hw_info
