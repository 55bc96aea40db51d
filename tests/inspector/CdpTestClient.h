#pragma once
// A test client that speaks to the inspector hub as the DevTools front end does: one WebSocket,
// Target domain requests, messages to attached targets wrapped in Target.sendMessageToTarget.
// A reader thread queues what arrives; the test thread sends and waits with deadlines.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "inspector/CdpMessage.h"

namespace vexor::testing {

struct TReceived {
  std::string Text;
  TCdpMessage Message;
};

class TCdpTestClient {
 public:
  // Connects to ws://127.0.0.1:APort<APath>; throws std::runtime_error when the handshake fails.
  TCdpTestClient(uint16_t APort, const std::string& APath);
  ~TCdpTestClient();

  int64_t Send(const std::string& AMethod, const std::string& AParams = "{}");
  // Sends to an attached target's session; returns the inner id.
  int64_t SendToTarget(const std::string& ASession, const std::string& AMethod, const std::string& AParams = "{}");
  // The first queued or arriving message (top level) that APredicate accepts, removed from the
  // queue; throws on time-out.
  TReceived WaitFor(const std::function<bool(const TReceived&)>& APredicate, uint32_t ATimeoutMs = 15000);
  TReceived WaitEvent(const std::string& AMethod, uint32_t ATimeoutMs = 15000);
  TReceived WaitResponse(int64_t AId, uint32_t ATimeoutMs = 15000);
  // A message from the target of ASession (unwrapped) that APredicate accepts.
  TReceived WaitFromTarget(const std::string& ASession, const std::function<bool(const TReceived&)>& APredicate,
                           uint32_t ATimeoutMs = 15000);
  // Attaches to ATargetId; returns the session id.
  std::string Attach(const std::string& ATargetId);
  bool Closed() const;

  class TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;
  int64_t FNextId = 1;
};

}  // namespace vexor::testing
