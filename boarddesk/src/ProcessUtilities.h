// Small services that BoardDesk's handlers share: finding a process, starting a program
// (detached, or waiting for its exit code), reading a registry text, the signer-subject check
// that prints the signature's details, the restart, and text conversions. Every program that
// BoardDesk starts goes through one of the two start operations, and both refuse a program that
// fails the signer check.
#pragma once

#include <cstdint>
#include <string>

#include "frame/signer_check.h"
#include "win32.h"

namespace boarddesk {

// The first process whose executable name equals exeName exactly (case-sensitive); 0 if none.
uint32_t GetProcessIdByName(const std::wstring& exeName);
// Starts the checked program hidden without waiting; false when refused or not started.
bool LaunchProgram(const wchar_t* programPath, const wchar_t* arguments);
// Checks the program and starts the checked file itself, hidden, in `folder` (null: the caller's);
// false when refused or not started. The caller closes the handles.
bool StartCheckedProgram(const std::wstring& path, const wchar_t* arguments, const wchar_t* folder,
                         PROCESS_INFORMATION* process);
// Starts the checked program hidden and waits for it; exitCode is written only on true.
bool RunProgramAndWait(const wchar_t* programPath, const wchar_t* arguments, uint32_t* exitCode);
// A REG_SZ of HKEY_LOCAL_MACHINE that fits 2048 bytes; empty on any failure.
std::wstring GetRegistryString(const wchar_t* subKey, const wchar_t* valueName);
// name is a full path, or a file of the plug-in's folder.
bool CheckSignature(const wchar_t* name, bool isFullPath);
// Trusted, and signed by one of the maker's signer names (the same names as the frame's check).
bool CheckSignerSubject(const wchar_t* path);
// Prints the certificate's serial and names; true when its subject is one of the maker's names.
bool LogCertificateInfo(PCCERT_CONTEXT certificate);
// Enables the shutdown privilege and asks for a forced restart; false when either is refused.
bool RebootSystem();

// New wide text (array delete), or null when the conversion gives nothing.
wchar_t* AnsiToWide(const char* text);
// The text inside single quotes.
std::wstring QuoteToWString(const char* text);
std::wstring StringToWString(const std::string& text);

}  // namespace boarddesk
