// One plug-in object that the host created, with the interfaces it answered.
#pragma once

#include <string>
#include <vector>

#include "frame/zhf_interfaces.h"
#include "win32/types.h"
#include "zhfhost/host.h"

namespace zhfhost {

struct LoadedPlugin {
  Host* host = nullptr;
  HMODULE module = nullptr;
  std::wstring fileStem;  // "SamplePlugin"
  ZHFSession session = ZHFSession::Service;
  GUID id{};
  std::wstring name;
  IZHFPlugin* plugin = nullptr;
  IZHFEventHandler* events = nullptr;
  IZHFEventHandlerEx1* eventsEx1 = nullptr;
  IZHFEventHandlerEx2* eventsEx2 = nullptr;
  IZHFServiceMessageHandler* serviceMessages = nullptr;
  IZHFDependentAttribute* dependencies = nullptr;
  IZHFGlimEventHandler* glim = nullptr;
  IZHFQLSEventHandler* qls = nullptr;
  IZHFDiagnosticsHandler* diagnostics = nullptr;
  std::vector<GUID> powerSettings;  // registered through the host's registration function
};

// The callbacks that the host hands every plug-in; their context is the LoadedPlugin. A plug-in
// may also call with a null context (its own log lines do), so each callback also finds its
// sender by the plug-in pointer.
void AttachCallbacks(LoadedPlugin* plugin);
// The host functions of the event interface (the power-setting registration among them).
void AttachEventCallbacks(LoadedPlugin* plugin);
void DetachCallbacks(LoadedPlugin* plugin);

}  // namespace zhfhost
