// Commands that exercise the frame and the host, or pass a request on: the sample echo, the
// account name, the host's device facts, the toast test, the lighting forwards, the
// privacy-policy log, the front end's versions and the database test of another plug-in.
#include <mutex>
#include <string>

#include "BoardDesk.h"
#include "PluginPaths.h"
#include "frame/zhf_identities.h"
#include "win32.h"

namespace {

// {A19E6083-88C6-4AF0-A499-F4D776ECAA87}
constexpr GUID SampleTargetPluginId = {
    0xA19E6083, 0x88C6, 0x4AF0, {0xA4, 0x99, 0xF4, 0xD7, 0x76, 0xEC, 0xAA, 0x87}};
// {DBE665B0-8AD3-49F2-B88E-BE682C361C13}
constexpr GUID QOCCServerPluginId = {
    0xDBE665B0, 0x8AD3, 0x49F2, {0xB8, 0x8E, 0xBE, 0x68, 0x2C, 0x36, 0x1C, 0x13}};

// Handed out by reference so that DoSendTest can both read and advance the one count, which lives
// as long as the module.
uint32_t& SendTestCounter() {
  static uint32_t counter = 0;
  return counter;
}

// A view folder is one name: no separator and no parent step can lead out of the views folder.
bool IsViewFolderName(const std::wstring& name) {
  // Two dots are refused anywhere in the name, so "a..b" is turned down as well as "..". An empty
  // name passes.
  return name.find(L'\\') == std::wstring::npos && name.find(L'/') == std::wstring::npos &&
         name.find(L"..") == std::wstring::npos;
}

// Quotes inside the value are not doubled, so the value must hold none; the fixed rows of
// TestScript meet this.
std::wstring Quoted(const wchar_t* value) {
  return std::wstring(L"\"") + value + L"\"";
}

// Builds one text of four statements, each closed by a semicolon: the table's creation and one
// insert per row. DoTestQOCCServer sends it as a single command, and its later query names the
// same table.
std::wstring TestScript() {
  const std::wstring table = L"TestTable";
  std::wstring script = L"Create Table " + table +
                        L"(KeyID Integer Primary Key,Title Text Default '',Path Text Default '',"
                        L"DateTime Text Default '',BooleanData Integer Default '',FloatData Real "
                        L"Default '');";
  // The order of the six values must match the column list of the Insert text below, since nothing
  // else ties a value to its column.
  static const wchar_t* const kRows[][6] = {
      {L"0", L"first item", L"c:\\AAAA", L"2019/2/13", L"1", L"1.019"},
      {L"1", L"second item", L"", L"2019/2/14", L"0", L"2.019"},
      {L"2", L"third item", L"c:\\CCCC", L"2019/2/15", L"1", L"3.019"},
  };
  for (const auto& row : kRows) {
    script +=
        L"Insert Into " + table + L"(KeyID, Title, Path, DateTime, BooleanData, FloatData)Values(";
    // The separator goes before each value except the first, so none trails. The first row ends as
    // Values("0", "first item", "c:\AAAA", "2019/2/13", "1", "1.019"); with numbers quoted like
    // texts.
    for (int i = 0; i < 6; ++i)
      script += (i > 0 ? L", " : L"") + Quoted(row[i]);
    script += L");";
  }
  return script;
}

}  // namespace

// Exercises the host property calls, a local request and the setters of the value set in one go,
// then answers with known values that the sender can compare.
HRESULT BoardDesk::DoSendTest(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
  // The index is taken before the count moves, and the count moves only while a log callback is
  // set: with one, successive calls answer 0, 1, 2; without one, the same index comes back each
  // time.
  const uint32_t index = SendTestCounter();
  if (HasLogCallback()) {
    SendTestCounter() = index + 1;
    Log(2, L"Receive ZHFValueSet Command %d", static_cast<int>(index));
  }
  // The property written and read back, and the empty request sent below, only exercise those
  // calls: neither their results nor the values they deliver reach the response.
  int32_t frequency = 23000;
  SetHostProperty(L"CPU Frequency", 0, &frequency, sizeof(frequency));
  uint32_t type = 0;
  uint64_t size = sizeof(frequency);
  GetHostProperty(L"CPU Frequency", &type, &frequency, &size);
  const uint32_t uintValue = request->GetUInt("uint");
  const uint64_t uint64Value = request->GetUInt64("uint64");
  KovoValueSet empty;
  KovoValueSet reply;
  SendRequestLocal(&SampleTargetPluginId, &empty, &reply);
  // The sender waits at least this second for its answer, as the handler sleeps on the calling
  // thread.
  Sleep(1000);
  // The values from here on are fixed, except the index and the two unsigned numbers, which echo
  // the request and so show that they survive the way in and out.
  response->SetInt("Index", static_cast<int32_t>(index));
  response->SetBool("bool", true);
  response->SetInt("int", 2357);
  response->SetUInt("uint", uintValue);
  response->SetInt64("int64", 100);
  response->SetUInt64("uint64", uint64Value);
  response->SetDouble("double", 10.10101010101);
  response->SetString("String", L"Sample");
  const uint8_t bytes[] = {1, 2, 3};
  response->SetArray("Aaary", bytes, sizeof(bytes));
  // The whole request is copied into a child, so the sender can compare what arrived with what it
  // sent.
  response->CreateChild("Request")->CopyFrom(*request);
  return 0;
}

// Gives the account that the calling thread runs under, which in a service need not be the user at
// the desktop.
HRESULT BoardDesk::DoGetName(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(6, L"[DoGetName] star");
  wchar_t name[260] = {};
  // The size is counted in characters and includes the terminating null. When the call fails the
  // name is emptied, and the response still carries the key.
  DWORD size = 260;
  if (!GetUserNameW(name, &size))
    name[0] = L'\0';
  response->SetWString("username", name);
  Log(6, L"[DoGetName] END");
  return 0;
}

// Copies device facts from the host one query at a time. A query that fails leaves its key out of
// the response, so the receiver must allow for missing keys.
HRESULT BoardDesk::DoQueryInformation(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(6, L"[DoQueryInformation] star");
  KovoValueSet reply;
  // The reply is shared by all the queries and cleared before each one, so a value left by an
  // earlier query cannot pass for the answer of a later one.
  auto ask = [&](const wchar_t* name) {
    reply.Clear();
    return QueryNoArgs(name, &reply) >= 0;
  };
  if (ask(L"ProductLine"))
    response->SetInt("ProductLine", reply.GetInt("ProductLine"));
  // One query supplies both names, so they are present or missing together.
  if (ask(L"ModelName")) {
    response->SetWString("ModelName", reply.GetWString("ModelName"));
    response->SetWString("MarketingName", reply.GetWString("MarketingName"));
  }
  if (ask(L"SubBrand"))
    response->SetInt("SubBrand", reply.GetInt("SubBrand"));
  // For these three facts the query name and the value key are the same text, widened only for the
  // query.
  for (const char* key : {"SerialNumber", "Manufacturer", "SystemDeviceUUID"}) {
    const std::wstring name = plat::FromUtf8(key);
    if (ask(name.c_str()))
      response->SetWString(key, reply.GetWString(key));
  }
  Log(6, L"[DoQueryInformation] END");
  return 0;
}

HRESULT BoardDesk::DoRequestToastAppService(IZHFLibrary*, KovoValueSet* request, KovoValueSet*) {
  Log(6, L"[DoRequestToastAppService] star");
  {
    std::lock_guard guard(m_toast.lock);
    if (request->GetBool("State")) {
      if (!m_toast.thread.Running()) {
        m_toast.run = 1;
        m_toast.thread.Start(ToastTestThreadProc, this);
      }
    } else {
      m_toast.run = 0;
      m_toast.thread.Join();
    }
  }
  Log(6, L"[DoRequestToastAppService] END");
  return 0;
}

HRESULT BoardDesk::DoForwardGlimNotify(IZHFLibrary*, KovoValueSet* request,
                                       KovoValueSet* response) {
  // Request and response pass through unchanged, and the relay's result becomes the handler's own.
  return SendRequestLocal(&ServiceRelayId, request, response);
}

HRESULT BoardDesk::DoPrivacyPolicyStatus(IZHFLibrary*, KovoValueSet* request, KovoValueSet*) {
  Log(1, L"Enter DoPrivacyPolicyStatus");
  const std::wstring command = request->GetWString("Cmd");
  Log(1, L"Cmd = %s", command.c_str());
  // The two answers are written to the log and nowhere else; another command leaves only its name
  // there.
  if (command == L"PrivacyPolicyStatus") {
    Log(1, L"PrivacyPolicy Agree = %s", request->GetWString("Agree").c_str());
    Log(1, L"PrivacyPolicy Read = %s", request->GetWString("Read").c_str());
  }
  Log(1, L"Leave DoPrivacyPolicyStatus");
  return 0;
}

// The question goes to the host's "AppService" query with the target and the command as values.
// The sender's response is handed over directly, so whatever the query fills in needs no copying.
HRESULT BoardDesk::DoGetUWPVersionByAppService(IZHFLibrary*, KovoValueSet*,
                                               KovoValueSet* response) {
  Log(6, L"[DoGetUWPVersionByAppService] Start");
  KovoValueSet question;
  question.SetWString("Target", L"ConsolePlugin");
  question.SetWString("Cmd", L"GetUWPVersion");
  const HRESULT result = Query(L"AppService", &question, response);
  Log(6, L"[DoGetUWPVersionByAppService] END");
  return result;
}

// Reads one value of a view folder's config.ini, where "device" names the section and "key" the
// entry.
HRESULT BoardDesk::DoGetConfigUWPVersion(IZHFLibrary*, KovoValueSet* request,
                                         KovoValueSet* response) {
  Log(6, L"[DoGetConfigUWPVersion] Start");
  const KovoValueSet* info = request->GetChild("ConfigInfo");
  // A request without "ConfigInfo" is treated like one whose three texts are empty.
  const std::wstring folder = info != nullptr ? info->GetWString("foldername") : std::wstring();
  const std::wstring device = info != nullptr ? info->GetWString("device") : std::wstring();
  const std::wstring key = info != nullptr ? info->GetWString("key") : std::wstring();
  wchar_t programFiles[MAX_PATH] = {};
  std::wstring path;
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, 0, programFiles)))
    path = std::wstring(programFiles) + L"\\KOVO\\BrisvelDevice\\view\\" + folder + L"\\config.ini";
  Log(6, L"[DoGetConfigUWPVersion]UWP Version %ls", path.c_str());
  // "0" stands for no version: it is the answer when the file is missing or its folder name is
  // refused, and the same default is given to the profile call for a missing entry.
  std::wstring version = L"0";
  // The existence test takes the wide path as it is: a narrowed one would miss every folder
  // whose name the ANSI page cannot hold.
  const bool present = !path.empty() && path.size() <= 255 && IsViewFolderName(folder) &&
                       GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
                       (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (present) {
    // A value of more than 259 characters is cut to fit.
    wchar_t value[260] = {};
    GetPrivateProfileStringW(device.c_str(), key.c_str(), L"0", value, 260, path.c_str());
    version = value;
    Log(6, L"[DoGetConfigUWPVersion] %ls = %ls", key.c_str(), version.c_str());
  }
  response->SetWString("UWPVersion", version);
  Log(6, L"[DoGetConfigUWPVersion] End");
  return 0;
}

// Runs three requests in order against the same new database file: create and fill a table, query
// it, upload the file.
HRESULT BoardDesk::DoTestQOCCServer(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  Log(6, L"[DoTestQOCCServer] star");
  KovoValueSet request;
  KovoValueSet reply;
  // The local time, as a 64-bit count split into its two 32-bit halves, gives each run its own
  // file name: halves 31 and 5 would make test_31_5.db.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  FILETIME stamp{};
  SystemTimeToFileTime(&now, &stamp);
  // The closing backslash is needed, because the file name is appended directly to form
  // "FilePath".
  const std::wstring folder = L"C:\\Users\\Public\\Libraries\\";
  const std::wstring file = L"test_" + std::to_wstring(stamp.dwHighDateTime) + L"_" +
                            std::to_wstring(stamp.dwLowDateTime) + L".db";
  request.SetWString("Cmd", L"SQLCommand");
  request.SetWString("FilePath", folder + file);
  request.SetWString("SQLCommand", TestScript());
  SendRequestLocal(&QOCCServerPluginId, &request, &reply);
  // Cleared so that the SQL text of the first command does not travel with the next one.
  request.Clear();
  request.SetWString("Cmd", L"SQLQueryTable");
  request.SetWString("FilePath", folder + file);
  request.SetWString("TableName", L"TestTable");
  SendRequestLocal(&QOCCServerPluginId, &request, &reply);
  request.Clear();
  request.SetWString("Cmd", L"Upload");
  // The upload takes folder and file name as two values, unlike the two commands before it, which
  // take one full path.
  request.SetWString("FolderPath", folder);
  request.SetWString("FileName", file);
  // Only the upload's result is returned; the two earlier requests are sent without looking at
  // theirs.
  const HRESULT result = SendRequestLocal(&QOCCServerPluginId, &request, &reply);
  Log(6, L"[DoTestQOCCServer] END");
  return result;
}
