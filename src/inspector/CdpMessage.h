#pragma once
// The parts of a Chrome DevTools protocol message that the hub routes by: its id, method, whether
// it is a response, and the plain members of its params (one nested object level flattened to
// dotted names, such as "workerInfo.title"). Everything else of a message is passed on as text.
// Also the parsers of the other outside texts the hub reads: node's inspector addresses and the
// bootloader's report lines. All parsers throw ECdpError with a clear message on bad input and are
// safe on any bytes. Pure functions: callable from any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"

namespace vexor {

class ECdpError : public Exception {
 public:
  using Exception::Exception;
};

struct TCdpMessage {
  // Caps on what the hub accepts: a message (node's script sources can be large) and a report line.
  static constexpr size_t kMaxMessage = 64u << 20;
  static constexpr size_t kMaxReportLine = 4096;

  std::optional<int64_t> Id;
  std::string Method;                                       // "" for a response
  bool IsResponse = false;                                  // has "result" or "error"
  std::map<std::string, std::string, std::less<>> Strings;  // string params
  std::map<std::string, bool, std::less<>> Bools;           // boolean params
  std::map<std::string, int64_t, std::less<>> Integers;     // integer params

  std::string String(std::string_view AName) const;
  bool Bool(std::string_view AName, bool ADefault = false) const;
};

// Parses one CDP message (a JSON object); throws ECdpError.
TCdpMessage ParseCdpMessage(std::string_view AText);

// A node inspector's WebSocket address, only ever on 127.0.0.1 ("localhost" is read as 127.0.0.1:
// Chromium and others try [::1] first, where another local user may listen).
struct TInspectorAddress {
  std::string Host;  // "127.0.0.1"
  uint16_t Port = 0;
  std::string Path;  // "/<id>"
  std::string Id() const { return Path.substr(1); }
  std::string WebSocketUrl() const;
};
// Reads "ws://HOST:PORT/ID", "HOST:PORT/ID" or a DevTools front-end address holding "ws=HOST:PORT/ID";
// throws ECdpError for anything else, for a host that is not the IPv4 loopback, or for a bad id.
TInspectorAddress ParseInspectorAddress(std::string_view AText);

// One line a bootloaded process writes to the hub's report channel.
struct TBootReport {
  int64_t Pid = 0;
  int64_t ParentPid = 0;
  TInspectorAddress Address;
  std::string Script;  // the process's main script, "" when none (node -e, the REPL)
  bool Waiting = false;
  int64_t ExitCode = -1;  // a process's last report, as it exits: {"pid":..,"exit":CODE}
};
// Parses a report line ({"pid":..,"ppid":..,"url":"ws://127.0.0.1:..","script":"..","waiting":true},
// or {"pid":..,"exit":CODE}); throws ECdpError.
TBootReport ParseBootReport(std::string_view ALine);

// Appends a JSON string literal (with its quotes) of AText.
void AppendJSONString(std::string& ADest, std::string_view AText);

}  // namespace vexor
