// What --attach reads from outside: its value, a process's command line and an inspector's
// target list. The first byte picks the reader and the port; any text gives a result or a clear
// error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/AttachTarget.h"
#include "packets/json/PacketConversions.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0 || ASize > 65536) return 0;
  static const bool initialised = (vexor::InitPacketConversions(), true);
  (void)initialised;
  const std::string text(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  const uint16_t port = static_cast<uint16_t>(1 + AData[0] * 257);
  switch (AData[0] % 3) {
    case 0:
      try {
        const vexor::TAttachRequest request = vexor::ParseAttachRequest(text);
        if ((request.Pid > 0) == (request.Port > 0)) std::abort();  // exactly one of them
      } catch (const vexor::Exception& e) {
        if (std::string(e.what()).empty()) std::abort();
      }
      break;
    case 1:
      if (vexor::InspectorPortFromCommandLine(text) == 0) std::abort();
      break;
    default:
      try {
        const vexor::TAttachedTarget target =
            vexor::SelectAttachTarget(vexor::TPacketConversions::TryPacketFromJSON(text, nullptr), port);
        if (target.WebSocketUrl.rfind("ws://127.0.0.1:", 0) != 0 || target.Port != port) std::abort();
      } catch (const vexor::Exception&) {
      }
      break;
  }
  return 0;
}
