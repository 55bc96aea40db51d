#pragma once
// The debugger sessions a node process holds: its established connections on its inspector port,
// read from /proc. Tests that use it link tw_platform. Any thread.
#include <sys/types.h>

#include <set>
#include <string>

#include "common/ProcessScan.h"
#include "platform/ProcFiles.h"

namespace vexor::testing {

// Connections to process APid's port APort that it holds open.
inline int SessionsOn(pid_t APid, uint16_t APort) {
  const std::set<std::string> own = ProcessSocketInodes(APid);
  int n = 0;
  for (const char* table : {"/net/tcp", "/net/tcp6"})
    for (const TTcpSocket& s : TcpSockets(ReadWholeFile("/proc/" + std::to_string(APid) + table)))
      if (s.State == kTcpEstablished && s.LocalPort == APort && own.count(s.Inode)) ++n;
  return n;
}

}  // namespace vexor::testing
