// The sending half of the row road: a collector's row becomes one "InsertData" request to the
// usage plug-in of the caller's own session, which stores it and says so in "CommandResult".
#include <new>
#include <stdexcept>
#include <string>

#include "frame/base_zhf_plugin.h"
#include "frame/zhf_identities.h"

HRESULT BaseZHFPlugin::InsertData(std::wstring table, const wchar_t* const* names,
                                  const wchar_t* const* values, int count) {
  if (names == nullptr || values == nullptr) {
    Log(3, L"Insert data failed: some arrays are NULL.");
    return ZHF_E_BAD_REQUEST;
  }
  try {
    // Rows leave only after the user has read the privacy policy; when the host cannot tell,
    // the receiver checks again.
    KovoValueSet uwpInfo;
    if (QueryNoArgs(L"UWPInfo", &uwpInfo) >= 0) {
      bool read = false;
      const ZHFValue* value = uwpInfo.GetValue("PPRead");
      if (value == nullptr || !value->ReadBool(&read) || !read) {
        Log(3, L"Insert data failed: Privacy Policy is not read yet.");
        return ZHF_E_PRIVACY_NOT_READ;
      }
    }

    KovoValueSet request;
    request.SetWString("Cmd", L"InsertData");
    request.SetWString("TableName", table);
    request.SetInt("Count", count);
    KovoValueSet* columns = request.CreateChild("Columns");
    for (int i = 0; i < count; ++i) {
      if (names[i] == nullptr || values[i] == nullptr)
        throw std::bad_array_new_length();
      KovoValueSet* column = columns->CreateChild(std::to_string(i));
      column->SetWString("Name", names[i]);
      column->SetWString("Value", values[i]);
    }

    KovoValueSet reply;
    const HRESULT sent =
        SendRequest(&UsageStorePluginId, &request, &reply, static_cast<uint8_t>(OwnSession()));
    if (sent < 0)
      return sent;
    bool stored = false;
    const ZHFValue* result = reply.GetValue("CommandResult");
    return result != nullptr && result->ReadBool(&stored) && stored ? ZHF_OK : E_FAIL;
  } catch (const std::bad_array_new_length&) {
    Log(3, L"Insert data failed: some arrays' count are not the same.");
    return ZHF_E_BAD_REQUEST;
  } catch (const std::exception&) {
    Log(3, L"Insert data failed.");
    return ZHF_E_BAD_REQUEST;
  }
}
