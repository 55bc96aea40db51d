// What the hub reads from outside: a CDP message (the front end, node), an inspector address and a
// bootloader report line. Checked: no crash, bad input fails only with ECdpError, and an accepted
// address is on 127.0.0.1 and reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "inspector/CdpMessage.h"

using namespace vexor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  std::string_view input(reinterpret_cast<const char*>(AData), ASize);
  try {
    TCdpMessage message = ParseCdpMessage(input);
    if (message.IsResponse && !message.Id) std::abort();
  } catch (const ECdpError&) {
  }
  try {
    TInspectorAddress address = ParseInspectorAddress(input);
    if (address.Host != "127.0.0.1" || address.Port == 0) std::abort();
    if (ParseInspectorAddress(address.WebSocketUrl()).WebSocketUrl() != address.WebSocketUrl()) std::abort();
  } catch (const ECdpError&) {
  }
  try {
    TBootReport report = ParseBootReport(input);
    if (report.Pid <= 0 || report.Address.Host != "127.0.0.1") std::abort();
  } catch (const ECdpError&) {
  }
  return 0;
}
