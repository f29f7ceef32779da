// The small queries that the fan control's decisions rest on: what the calibration file says
// about dual mode and calibration, what the fan-control service supports, what the BIOS says about
// each fan header, which control is the pump, whether chassis fans are missing from the service,
// and the board's identity. Answers marked "cached" are read once per process, and only a
// successful read is kept; a failing service read raises fan::FanServiceError.
#pragma once

#include <string>
#include <vector>

// Fan 0 of the calibration file has DualModeEnable and IsSupportedDualMode non-zero.
bool IsDualModeEnabledInCalibration();
// The calibration file's root has a non-zero HasTune.
bool ReadHasTune();

int GetConstraintType();   // cached
int ReadConstraintType();  // read now
int GetRpmSmoothFreq();    // cached
bool IsSupportFanStop();   // cached

// Whether the BIOS drives the fan header of that fan index in the mode FAN's curves assume:
// fan 0 by item 0x04060018 (cached), the others by their detect item.
bool CheckFanBiosMode(int fanIndex);
// The detect items of the fan headers whose presence items exist, in fan order (cached).
const std::vector<uint32_t>& GetDetectItems();

bool IsPumpFanName(const std::wstring& name);
bool IsChassisFanName(const std::wstring& name);
// The first control with a pump name, when the service has more than two controls; else -1
// (cached).
int GetPumpFanIndex();
bool HasPumpFan();
// The service lists fewer chassis fans (from control 1 on) than the BIOS has speed items of
// chassis fans (cached).
bool HasUnlistedChassisFan();

// The SMBIOS baseboard product with blanks as "_" and slashes as "-" (read once); empty when the
// table cannot be read.
std::string GetBoardName();
// The SMBIOS BIOS version with blanks as "_"; empty without a table or BIOS structure.
std::string GetBiosVersionText();
bool IsLowMinimumDutyBoard();  // cached
bool IsEcFanStopBoard();

// Forgets every cached answer, so that a test can change the machine in between.
void ResetFanQueryCaches();
