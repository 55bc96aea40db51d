#pragma once
// Attaching to a Node.js process that is already running: --attach PID asks a node process of
// this user to open its inspector (SIGUSR1) and finds it among the process's own listening
// sockets; --attach HOST:PORT uses an inspector on this computer's loopback. Either way the
// result is the target's WebSocket address on 127.0.0.1 (for the hub) and node's own DevTools
// address (for --single-target); the process itself is never stopped or changed otherwise.
//
// Threads: the free functions are pure or read /proc and may be called from any thread.
// TAttachTarget does its work on a thread of its own and reports once on that thread; create and
// destroy it on one thread (destroying cancels the work and waits for it).
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packets/Packets.h"

namespace vexor {

class TDebuggerClient;

// What --attach names: a process (Pid > 0) or an inspector port on 127.0.0.1.
struct TAttachRequest {
  int64_t Pid = 0;
  uint16_t Port = 0;
};
// Reads "PID" or "HOST:PORT" (HOST: 127.0.0.1, localhost or [::1], all taken as 127.0.0.1, where
// node's inspector listens). Throws Exception with a one-line reason.
TAttachRequest ParseAttachRequest(const std::string& AText);

// "" when APid is a Node.js process of this user that may be sent SIGUSR1, else the reason
// ("no process PID", "process PID belongs to another user", "process PID is not a Node.js process").
std::string CheckAttachProcess(int64_t APid);
// The ports process APid listens on that a connection to 127.0.0.1 reaches, lowest first; empty
// when it has none or its sockets cannot be read.
std::vector<uint16_t> LoopbackListeningPorts(int64_t APid);
// The inspector port named on a node command line (NUL-separated, as /proc/<pid>/cmdline):
// --inspect-port=N or the port of --inspect[-brk][-wait]=[HOST:]N; 9229 (node's default) when
// none is named. Where SIGUSR1 would open the inspector, to tell when another program holds it.
uint16_t InspectorPortFromCommandLine(const std::string& ACmdline);

// True while process APid exists and has not ended (a zombie not yet reaped has ended).
bool ProcessRunning(int64_t APid);

struct TAttachedTarget {
  std::string WebSocketUrl;  // ws://127.0.0.1:PORT/ID
  std::string FrontEndUrl;   // node's own DevTools address for the target
  std::string Title;         // the main script, as the inspector names it
  int64_t Pid = 0;           // 0 when attached by address
  uint16_t Port = 0;
};
// The target of the inspector on APort from its "/json" list: the first whose WebSocket address
// is on 127.0.0.1:APort and whose DevTools address names it. Throws Exception when there is none.
TAttachedTarget SelectAttachTarget(const IPacketPtr& AList, uint16_t APort);

struct TAttachOutcome {
  std::optional<TAttachedTarget> Target;
  std::string Error;  // a one-line reason when Target is empty
};

class TAttachTarget {
 public:
  // How long a process may take to open its inspector after SIGUSR1.
  static constexpr uint32_t kDeadlineMs = 10000;
  static constexpr uint32_t kPollMs = 100;
  using THandler = std::function<void(const TAttachOutcome& AOutcome)>;

  // Starts attaching to what AText names (see ParseAttachRequest); AOnDone is called once, on the
  // attach thread, unless the object is destroyed first.
  TAttachTarget(std::string AText, THandler AOnDone, uint32_t ADeadlineMs = kDeadlineMs);
  ~TAttachTarget();
  TAttachTarget(const TAttachTarget&) = delete;
  TAttachTarget& operator=(const TAttachTarget&) = delete;

  const std::string& Text() const { return FText; }

 private:
  TAttachOutcome Resolve();
  // The target of the inspector on APort, or none when it does not answer as one (AAnswered: a
  // server answered at all).
  std::optional<TAttachedTarget> Ask(uint16_t APort, std::string& AError, bool& AAnswered);

  const std::string FText;
  const THandler FOnDone;
  const uint32_t FDeadlineMs;
  std::atomic<bool> FCancelled{false};
  std::mutex FClientLock;              // guards FClient (a leaf)
  TDebuggerClient* FClient = nullptr;  // the request in progress, for the destructor's Cancel
  std::thread FThread;                 // last: started once the fields above exist
};

}  // namespace vexor
