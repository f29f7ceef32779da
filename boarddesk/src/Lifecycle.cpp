// Start-up and shut-down of the plug-in object.
#include <exception>

#include "BoardDesk.h"
#include "BoardDeskState.h"
#include "FileLog.h"
#include "PanelHwInfoClient.h"
#include "PluginPaths.h"
#include "PowerSavingCard.h"
#include "ServiceChecks.h"
#include "SignedLibrary.h"

using boarddesk::FileLog;

namespace {

// A line that goes both to the host (at level 4) and to the plug-in's log file.
#define BOTH_LOG(plugin, text)     \
  do {                             \
    FileLog("%s", text);           \
    (plugin)->Log(4, L"%S", text); \
  } while (0)

}  // namespace

// Turns a std::exception from any step into the answer 1, so that it does not travel on into the
// host.
HRESULT BoardDesk::Initialize() {
  try {
    return InitializeSteps();
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(1, L"[BOARDDESK][Initialize] error = %ls", message.c_str());
    return 1;
  }
}

// Two independent parts: the service set-up, tried on every call of a user-session instance, and
// the feature read, done once until Uninitialize clears m_initialised. Of the checks made here,
// only the one on PanelHwInfo.dll can make the answer 1.
HRESULT BoardDesk::InitializeSteps() {
  Log(6, L"[BOARDDESK][Initialize] ===========  star ==================   ");
  FileLog("[BOARDDESK][Initialize] star initial");
  const std::wstring installer = boarddesk::PluginFile(L"SetupKovoServices.exe");
  Log(4, L"[BOARDDESK][Initialize] m_inUserSession = %d", static_cast<int>(SessionKind()));

  if (IsUserSessionInstance()) {
    const std::string productLine = boarddesk::ProductLine();
    FileLog("[isSupportMotherboard] ProductLine = %s", productLine.c_str());
    const bool motherboard = boarddesk::IsMotherboard(productLine);
    FileLog("[isSupportMotherboard] isSupportMotherboard = %d", motherboard ? 1 : 0);
    // On any other product line the services are left alone and start-up goes straight on to the
    // feature read.
    if (motherboard) {
      Log(4, L"[BOARDDESK][Initialize] check SetupKovoServices signature");
      // A missing path or a wrong signer only skips CheckServices and is logged; it does not end
      // the start-up.
      if (!installer.empty() && IsKOVOSignature(installer.c_str())) {
        BOTH_LOG(this, "[BOARDDESK][Initialize] check signature OK, before installSetupService");
        boarddesk::CheckServices();
        BOTH_LOG(this,
                 "[BOARDDESK][Initialize] SetupKovoServices.exe Running ,IsKOVOSignature = true");
      } else {
        FileLog(
            "[BOARDDESK][Initialize] [Initialize] SetupKovoServices.exe doesn't run ,casue "
            "IsKOVOSignature = false");
        Log(2,
            L"[BOARDDESK][Initialize] SetupKovoServices.exe doesn't run ,casue IsKOVOSignature = "
            L"false");
      }
    }
  }

  // Guards against a second card thread when the host calls Initialize again without Uninitialize
  // in between.
  if (m_initialised == 0) {
    m_initialised = 1;
    boarddesk::RestartMarker() = 1;
    BOTH_LOG(this, "[BOARDDESK][Initialize] GetFeatures Start");
    const std::wstring library = boarddesk::PluginFile(L"PanelHwInfo.dll");
    BOTH_LOG(this, "[BOARDDESK][Initialize] before check digital sigature");
    const bool signedLibrary = !library.empty() && IsKOVOSignature(library.c_str());
    BOTH_LOG(this, "[BOARDDESK][Initialize] After check digital sigature");
    if (!signedLibrary) {
      FileLog("[BOARDDESK][Initialize] PanelHwInfo.dll IsKOVOSignature ERROR");
      Log(2, L"[BOARDDESK][Initialize] PanelHwInfo.dll IsKOVOSignature ERROR");
      return 1;
    }
    {
      BOTH_LOG(this, "[BOARDDESK][Initialize] before load Pnel dll");
      // The enclosing block bounds the library's life: panel is destroyed at its end, so
      // getFeatures must not be called after it. Only the plain number in FeatureWord is used
      // later.
      boarddesk::SignedLibrary panel(library);
      BOTH_LOG(this, "[BOARDDESK][Initialize] after load Pnel dll");
      const auto getFeatures = panel.Get<GetWordFunction>("GetFeatures");
      BOTH_LOG(this, "[BOARDDESK][Initialize] after pGetFeaturesFuntion");
      // Without the export the feature word keeps the value it had, and start-up still succeeds.
      if (getFeatures != nullptr) {
        const uint32_t features = getFeatures();
        boarddesk::FeatureWord() = features;
        FileLog("[BOARDDESK][Initialize] getFeatures is %lu", features);
        Log(4, L"[BOARDDESK][Initialize] getFeatures is %lu", features);
      } else {
        BOTH_LOG(this, "[BOARDDESK][Initialize] getFeatures is NULL");
      }
    }
    FileLog("[BOARDDESK][Initialize] After FreeLibrary(pGetFeaturesFuntion)");
    // Bit 0 alone decides about the card thread: a feature word of 5 (binary 101) starts it, 4
    // (binary 100) does not.
    if ((boarddesk::FeatureWord() & 1u) != 0) {
      BOTH_LOG(this, "[BOARDDESK][Initialize] before ThreadFunction....");
      // Comes before the thread start, so that the host's callback is in place when the thread
      // writes its first line.
      boarddesk::SetCardHostLog(m_log.function, m_log.context, this);
      boarddesk::StartPowerSavingCardThread();
      BOTH_LOG(this, "[BOARDDESK][Initialize] after ThreadFunction....");
    }
  }

  FileLog("[BOARDDESK][Initialize] END initial");
  Log(6, L"[BOARDDESK][Initialize] ===========  END initial ==================   ");
  return 0;
}

HRESULT BoardDesk::Uninitialize() {
  Log(6, L"[Uninitialize] star");
  // Also after a failed or missing Initialize: the commands start their threads whatever the
  // flag says, and a thread left running would outlive the object.
  StopTestThread(m_notification);
  StopTestThread(m_toast);
  // The card's log context has held a pointer to this object since Initialize, so it has to be
  // dropped before the object goes away.
  boarddesk::ClearCardHostLog(this);
  // Lets a later Initialize read the features and start the card thread again.
  m_initialised = 0;
  Log(6, L"[Uninitialize] END");
  return 0;
}
