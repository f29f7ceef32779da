// One plug-in object that the host created, with the interfaces it answered.
#pragma once

#include <string>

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
  IZHFServiceMessageHandler* serviceMessages = nullptr;
  IZHFDependentAttribute* dependencies = nullptr;
};

// The callbacks that the host hands every plug-in; their context is the LoadedPlugin.
void AttachCallbacks(LoadedPlugin* plugin);

}  // namespace zhfhost
