#pragma once
// TInspectorHub: one Chrome DevTools protocol endpoint on 127.0.0.1 for every node process of a
// run and every worker thread in them. The front end connects to ws://127.0.0.1:PORT/TOKEN (an
// unguessable path) as it connects to a browser endpoint and sees each process and worker as a
// target of the Target domain; the hub holds one WebSocket session to each node inspector and
// carries the front end's messages over it. A process that ends is reported destroyed and a new
// one created, so the front end never loses its own connection.
//
// Threads: the hub runs its network work on its own thread ("Inspector Hub Thread"); every public
// operation may be called from any thread. OnChanged is called on the hub's thread.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexor {

enum class TTargetState { tsRunning, tsWaiting, tsPaused, tsEnded };

struct TTargetInfo {
  std::string Id;
  std::string Type;      // "node" for a process, "worker" for a worker thread
  std::string Title;     // what the front end and the process list show
  std::string Url;       // the main script as a file URL, "" when unknown
  std::string ParentId;  // the process a worker runs in; the parent process when known
  int64_t Pid = 0;
  int64_t ParentPid = 0;
  TTargetState State = TTargetState::tsRunning;
  bool Attached = false;  // a front end is attached
  int64_t ExitCode = -1;  // a process's exit code once it has exited, when it told us
};

struct THubOptions {
  // Without a front end, targets waiting for the debugger are let run at once (headless: the user
  // may never open DevTools); with false they wait for a front end to attach.
  bool ReleaseWithoutFrontEnd = false;
  // How long a waiting target's start is held after the front end asked it to run, while the
  // front end is still setting it up (breakpoints), at most.
  uint32_t MaxStartHoldMs = 1000;
};

class TInspectorHub {
 public:
  explicit TInspectorHub(THubOptions AOptions = {});
  ~TInspectorHub();
  TInspectorHub(const TInspectorHub&) = delete;
  TInspectorHub& operator=(const TInspectorHub&) = delete;

  uint16_t Port() const;
  const std::string& Token() const;
  // ws://127.0.0.1:PORT/TOKEN
  std::string WebSocketUrl() const;
  // The dedicated Node.js front end on this endpoint.
  std::string FrontEndUrl() const;
  // The report channel bootloaded processes write to (a FIFO in a folder only we can enter).
  const std::string& ReportPath() const;

  // Adds the process whose inspector is at AAddress (see ParseInspectorAddress): the hub connects
  // and announces it once connected. AWaiting: the process waits for the debugger. Throws
  // ECdpError for a bad address; a failed connection is logged.
  void AddProcess(const std::string& AAddress, int64_t APid, int64_t AParentPid, const std::string& AScript,
                  bool AWaiting);
  // Closes every session and forgets ended targets (the end of a run); the front end stays.
  void Reset();
  // The targets, ended ones included until Reset.
  std::vector<TTargetInfo> Targets() const;
  void SetOnChanged(std::function<void()> AHandler);

  class TImpl;

 private:
  std::shared_ptr<TImpl> FImpl;
};

// State names for the process list and logs ("running", "waiting", "paused", "ended").
const char* TargetStateName(TTargetState AState);

}  // namespace vexor
