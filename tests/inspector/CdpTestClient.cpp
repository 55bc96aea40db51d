#include "CdpTestClient.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vexor::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

class TCdpTestClient::TImpl {
 public:
  TImpl(uint16_t APort, const std::string& APath) : FWs(FIo) {
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), APort);
    beast::get_lowest_layer(FWs).connect(endpoint);
    beast::get_lowest_layer(FWs).set_option(tcp::no_delay(true));  // as the front end's socket
    FWs.read_message_max(TCdpMessage::kMaxMessage);
    FWs.handshake("127.0.0.1:" + std::to_string(APort), APath);
    FReader = std::thread([this] {
      try {
        for (;;) {
          beast::flat_buffer buffer;
          FWs.read(buffer);
          TReceived received;
          received.Text = beast::buffers_to_string(buffer.data());
          received.Message = ParseCdpMessage(received.Text);
          if (std::getenv("TW_CDP_TRACE")) std::fprintf(stderr, "<< %.300s\n", received.Text.c_str());
          std::lock_guard<std::mutex> lock(FLock);
          FQueue.push_back(std::move(received));
          FArrived.notify_all();
        }
      } catch (const std::exception&) {
        std::lock_guard<std::mutex> lock(FLock);
        FClosed = true;
        FArrived.notify_all();
      }
    });
  }
  ~TImpl() {
    beast::error_code ignored;
    beast::get_lowest_layer(FWs).shutdown(tcp::socket::shutdown_both, ignored);
    FReader.join();
  }

  void Send(const std::string& AText) {
    std::lock_guard<std::mutex> lock(FWriteLock);
    if (std::getenv("TW_CDP_TRACE")) std::fprintf(stderr, ">> %.300s\n", AText.c_str());
    FWs.write(net::buffer(AText));
  }

  TReceived WaitFor(const std::function<bool(const TReceived&)>& APredicate, uint32_t ATimeoutMs) {
    std::unique_lock<std::mutex> lock(FLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    size_t seen = 0;
    for (;;) {
      for (size_t i = seen; i < FQueue.size(); ++i) {
        if (APredicate(FQueue[i])) {
          TReceived found = std::move(FQueue[i]);
          FQueue.erase(FQueue.begin() + static_cast<std::ptrdiff_t>(i));
          return found;
        }
      }
      seen = FQueue.size();
      if (FClosed) throw std::runtime_error("The hub closed the connection");
      if (FArrived.wait_until(lock, deadline) == std::cv_status::timeout && FQueue.size() == seen)
        throw std::runtime_error("Timed out waiting for a message");
    }
  }

  bool Closed() {
    std::lock_guard<std::mutex> lock(FLock);
    return FClosed;
  }

 private:
  net::io_context FIo;
  websocket::stream<tcp::socket> FWs;
  std::thread FReader;
  std::mutex FWriteLock;
  std::mutex FLock;  // guards FQueue and FClosed
  std::condition_variable FArrived;
  std::deque<TReceived> FQueue;
  bool FClosed = false;
};

TCdpTestClient::TCdpTestClient(uint16_t APort, const std::string& APath) {
  try {
    FImpl = std::make_unique<TImpl>(APort, APath);
  } catch (const beast::system_error& AError) {
    throw std::runtime_error(AError.code().message());
  }
}
TCdpTestClient::~TCdpTestClient() = default;

int64_t TCdpTestClient::Send(const std::string& AMethod, const std::string& AParams) {
  const int64_t id = FNextId++;
  FImpl->Send("{\"id\":" + std::to_string(id) + ",\"method\":\"" + AMethod + "\",\"params\":" + AParams + "}");
  return id;
}

int64_t TCdpTestClient::SendToTarget(const std::string& ASession, const std::string& AMethod,
                                     const std::string& AParams) {
  const int64_t inner = FNextId++;
  std::string message = "{\"id\":" + std::to_string(inner) + ",\"method\":\"" + AMethod + "\",\"params\":" + AParams +
                        "}";
  std::string params = "{\"sessionId\":";
  AppendJSONString(params, ASession);
  params += ",\"message\":";
  AppendJSONString(params, message);
  Send("Target.sendMessageToTarget", params + "}");
  return inner;
}

TReceived TCdpTestClient::WaitFor(const std::function<bool(const TReceived&)>& APredicate, uint32_t ATimeoutMs) {
  return FImpl->WaitFor(APredicate, ATimeoutMs);
}

TReceived TCdpTestClient::WaitEvent(const std::string& AMethod, uint32_t ATimeoutMs) {
  return WaitFor([&](const TReceived& R) { return R.Message.Method == AMethod; }, ATimeoutMs);
}

TReceived TCdpTestClient::WaitResponse(int64_t AId, uint32_t ATimeoutMs) {
  return WaitFor([&](const TReceived& R) { return R.Message.IsResponse && R.Message.Id == AId; }, ATimeoutMs);
}

TReceived TCdpTestClient::WaitFromTarget(const std::string& ASession,
                                         const std::function<bool(const TReceived&)>& APredicate, uint32_t ATimeoutMs) {
  TReceived inner;
  WaitFor(
      [&](const TReceived& R) {
        if (R.Message.Method != "Target.receivedMessageFromTarget" || R.Message.String("sessionId") != ASession)
          return false;
        TReceived unwrapped;
        unwrapped.Text = R.Message.String("message");
        unwrapped.Message = ParseCdpMessage(unwrapped.Text);
        if (!APredicate(unwrapped)) return false;
        inner = std::move(unwrapped);
        return true;
      },
      ATimeoutMs);
  return inner;
}

std::string TCdpTestClient::Attach(const std::string& ATargetId) {
  std::string params = "{\"targetId\":";
  AppendJSONString(params, ATargetId);
  const int64_t id = Send("Target.attachToTarget", params + ",\"flatten\":false}");
  TReceived reply = WaitResponse(id);
  if (reply.Text.find("\"error\"") != std::string::npos) throw std::runtime_error("Attach refused: " + reply.Text);
  const std::string marker = "\"sessionId\":\"";
  const size_t at = reply.Text.find(marker);
  if (at == std::string::npos) throw std::runtime_error("No session in " + reply.Text);
  return reply.Text.substr(at + marker.size(), reply.Text.find('"', at + marker.size()) - at - marker.size());
}

bool TCdpTestClient::Closed() const { return FImpl->Closed(); }

}  // namespace vexor::testing
