#include "inspector/InspectorHub.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "diagnostics/MessageLog.h"
#include "inspector/CdpMessage.h"

namespace vexor {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using TClock = std::chrono::steady_clock;

namespace {

constexpr const char* kLogSource = "InspectorHub";
// Ids of the hub's own requests to node; the front end's ids are small counters far below.
constexpr int64_t kHubIdBase = 1'000'000'000;
// How long the front end must have been quiet on a held target (no request sent, none answered)
// before it is let run: it sends breakpoints as answers come in.
constexpr auto kStartQuiet = std::chrono::milliseconds(50);

std::string RandomHex(size_t ABytes) {
  std::string bytes(ABytes, '\0');
  size_t done = 0;
  while (done < ABytes) {
    ssize_t n = ::getrandom(bytes.data() + done, ABytes - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ECdpError("No random bytes for the hub's address");
    }
    done += static_cast<size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

std::string BaseName(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// One WebSocket connection, either end; messages are sent in order, one write at a time.
// Lives on the hub's thread only.
class TWsLink : public std::enable_shared_from_this<TWsLink> {
 public:
  explicit TWsLink(beast::tcp_stream&& AStream) : FWs(std::move(AStream)) { Setup(); }
  explicit TWsLink(net::io_context& AIo) : FWs(AIo) { Setup(); }

  std::function<void(std::string&&)> OnMessage;
  std::function<void(const std::string&)> OnClosed;

  void Accept(const http::request<http::empty_body>& ARequest, std::function<void(bool)> ADone) {
    FWs.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    FWs.async_accept(ARequest, [self = shared_from_this(), ADone](beast::error_code AError) { ADone(!AError); });
  }

  void Connect(const TInspectorAddress& AAddress, std::function<void(const std::string&)> ADone) {
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), AAddress.Port);
    auto& socket = beast::get_lowest_layer(FWs);
    socket.expires_after(std::chrono::seconds(10));
    socket.async_connect(endpoint, [self = shared_from_this(), AAddress, ADone](beast::error_code AError) {
      if (AError) return ADone(AError.message());
      beast::get_lowest_layer(self->FWs).expires_never();
      // Small CDP messages must not wait for Nagle's algorithm (40 ms with delayed ACKs).
      beast::error_code ignored;
      beast::get_lowest_layer(self->FWs).socket().set_option(tcp::no_delay(true), ignored);
      self->FWs.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      self->FWs.async_handshake("127.0.0.1:" + std::to_string(AAddress.Port), AAddress.Path,
                                [self, ADone](beast::error_code AHandshake) {
                                  ADone(AHandshake ? AHandshake.message() : std::string());
                                });
    });
  }

  void Start() { Read(); }

  void Send(std::string AText) {
    if (FDone || FClosing) return;
    FQueue.push_back(std::move(AText));
    if (!FWriting) Write();
  }

  // Closes after what is queued has been written.
  void Close() {
    if (FDone || FClosing) return;
    FClosing = true;
    if (!FWriting) CloseNow();
  }

  bool Open() const { return !FDone && !FClosing; }

 private:
  void Setup() {
    FWs.read_message_max(TCdpMessage::kMaxMessage);
    FWs.text(true);
  }

  void Read() {
    FWs.async_read(FBuffer, [self = shared_from_this()](beast::error_code AError, size_t) {
      if (AError) return self->Finish(AError == websocket::error::closed ? "closed" : AError.message());
      std::string text = beast::buffers_to_string(self->FBuffer.data());
      self->FBuffer.consume(self->FBuffer.size());
      if (self->OnMessage && !self->FDone) self->OnMessage(std::move(text));
      if (!self->FDone) self->Read();
    });
  }

  void Write() {
    FWriting = true;
    FWs.async_write(net::buffer(FQueue.front()), [self = shared_from_this()](beast::error_code AError, size_t) {
      self->FWriting = false;
      if (AError) return self->Finish(AError.message());
      self->FQueue.pop_front();
      if (!self->FQueue.empty() && !self->FDone)
        self->Write();
      else if (self->FClosing)
        self->CloseNow();
    });
  }

  void CloseNow() {
    FWs.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->FWs).socket().close(ignored);
      self->Finish("closed");
    });
  }

  void Finish(const std::string& AReason) {
    if (FDone) return;
    FDone = true;
    FQueue.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(FWs).socket().close(ignored);
    auto closed = std::move(OnClosed);
    OnMessage = nullptr;
    if (closed) closed(AReason);
  }

  websocket::stream<beast::tcp_stream> FWs;
  beast::flat_buffer FBuffer;
  std::deque<std::string> FQueue;
  bool FWriting = false, FClosing = false, FDone = false;
};

struct TFront {
  std::shared_ptr<TWsLink> Link;
  bool Discover = false;
};

struct TTarget {
  TTargetInfo Info;
  std::shared_ptr<TWsLink> Link;  // a process's session; none for a worker
  std::string WorkerSession;      // a worker's session in its parent
  std::shared_ptr<TFront> Front;  // the attached front end
  std::string FrontSession;
  std::set<int64_t> Outstanding;            // the front end's requests not yet answered
  std::string HeldStart;                    // the front end's "run" for a waiting target, held while it sets up
  TClock::time_point HoldSince, LastFront;  // LastFront: the front end's last request or answer
  bool Live() const { return Info.State != TTargetState::tsEnded; }
};

}  // namespace

class TInspectorHub::TImpl {
 public:
  explicit TImpl(THubOptions AOptions) : FOptions(AOptions), FAcceptor(FIo), FReport(FIo) {
    FToken = RandomHex(16);
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    FAcceptor.open(endpoint.protocol());
    FAcceptor.bind(endpoint);
    FAcceptor.listen();
    FPort = FAcceptor.local_endpoint().port();
    OpenReportChannel();
    AcceptNext();
    ReadReports();
    FThread = std::thread([this] {
      pthread_setname_np(pthread_self(), "Inspector Hub");
      for (;;) {
        try {
          FIo.run();
          return;
        } catch (const std::exception& AError) {
          LogMessage(tmsException, kLogSource, AError.what());
        }
      }
    });
  }

  ~TImpl() {
    net::post(FIo, [this] {
      for (auto& target : FOrder)
        if (target->Link) target->Link->Close();
      FIo.stop();
    });
    FThread.join();
    if (FReportFd >= 0) ::close(FReportFd);
    ::unlink(FReportPath.c_str());
    ::unlink((FFolder + "/boot.js").c_str());
    ::rmdir(FFolder.c_str());
  }

  uint16_t FPort = 0;
  std::string FToken, FFolder, FReportPath;

  void AddProcess(const TInspectorAddress& AAddress, int64_t APid, int64_t AParentPid, const std::string& AScript,
                  bool AWaiting) {
    net::post(FIo, [=, this] { Connect(AAddress, APid, AParentPid, AScript, AWaiting); });
  }

  void Reset() {
    net::post(FIo, [this] {
      for (auto& target : std::vector<std::shared_ptr<TTarget>>(FOrder))
        if (target->Live() && target->Info.Type == "node") EndTarget(*target);
      FOrder.clear();
      FById.clear();
      Changed();
    });
  }

  std::vector<TTargetInfo> Targets() const {
    std::lock_guard<std::mutex> lock(FSnapshotLock);
    return FSnapshot;
  }

  void SetOnChanged(std::function<void()> AHandler) {
    std::lock_guard<std::mutex> lock(FSnapshotLock);
    FOnChanged = std::move(AHandler);
  }

 private:
  // ---- the report channel of bootloaded processes
  void OpenReportChannel() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && *runtime && ::access(runtime, W_OK) == 0 ? runtime : "/tmp";
    std::string folder = base + "/tarnwick-hub-XXXXXX";
    if (!::mkdtemp(folder.data())) throw ECdpError("Cannot create the hub's folder in " + base);
    FFolder = folder;
    FReportPath = FFolder + "/report";
    if (::mkfifo(FReportPath.c_str(), 0600) != 0) throw ECdpError("Cannot create the hub's report channel");
    // Opened for reading and writing: writers may come and go without an end of file, and a
    // process's non-blocking open for writing finds a reader.
    FReportFd = ::open(FReportPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (FReportFd < 0) throw ECdpError("Cannot open the hub's report channel");
    FReport.assign(::dup(FReportFd));
  }

  void ReadReports() {
    FReport.async_read_some(net::buffer(FReportChunk), [this](beast::error_code AError, size_t ACount) {
      if (AError) {
        if (AError != net::error::operation_aborted)
          LogMessage(tmsError, kLogSource, "Report channel: " + AError.message());
        return;
      }
      for (size_t i = 0; i < ACount; ++i) {
        const char c = FReportChunk[i];
        if (c != '\n') {
          if (FReportLine.size() <= TCdpMessage::kMaxReportLine) FReportLine += c;
          continue;
        }
        std::string line;
        line.swap(FReportLine);
        try {
          TBootReport report = ParseBootReport(line);
          if (report.ExitCode >= 0)
            Exited(report.Pid, report.ExitCode);
          else
            Connect(report.Address, report.Pid, report.ParentPid, report.Script, report.Waiting);
        } catch (const ECdpError& AReportError) {
          LogMessage(tmsError, kLogSource, AReportError.Message());
        }
      }
      ReadReports();
    });
  }

  // A process of ours is exiting. Node waits for its debugger to go then, and a session that was
  // opened as the script ended is not told so: the session ends here, and the code is kept for
  // the process list.
  void Exited(int64_t APid, int64_t AExitCode) {
    for (auto& target : std::vector<std::shared_ptr<TTarget>>(FOrder)) {
      if (target->Info.Type != "node" || target->Info.Pid != APid || !target->Live()) continue;
      target->Info.ExitCode = AExitCode;
      EndTarget(*target);
    }
  }

  // ---- the front end's endpoint
  void AcceptNext() {
    FAcceptor.async_accept([this](beast::error_code AError, tcp::socket ASocket) {
      if (AError) {
        if (AError == net::error::operation_aborted) return;
        LogMessage(tmsError, kLogSource, "Accept: " + AError.message());
      } else {
        beast::error_code ignored;
        ASocket.set_option(tcp::no_delay(true), ignored);
        Handshake(std::make_shared<beast::tcp_stream>(std::move(ASocket)));
      }
      AcceptNext();
    });
  }

  void Handshake(std::shared_ptr<beast::tcp_stream> AStream) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto parser = std::make_shared<http::request_parser<http::empty_body>>();
    parser->header_limit(8192);
    AStream->expires_after(std::chrono::seconds(10));
    http::async_read(*AStream, *buffer, *parser, [this, AStream, buffer, parser](beast::error_code AError, size_t) {
      if (AError) return;
      auto& request = parser->get();
      if (request.target() != "/" + FToken || !websocket::is_upgrade(request)) {
        // Anything but the upgrade on our path is refused, a wrong token included.
        auto response = std::make_shared<http::response<http::string_body>>(http::status::not_found, request.version());
        response->set(http::field::content_type, "text/plain");
        response->body() = "Not found\n";
        response->keep_alive(false);
        response->prepare_payload();
        http::async_write(*AStream, *response, [AStream, response](beast::error_code, size_t) {
          beast::error_code ignored;
          AStream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
        return;
      }
      AStream->expires_never();
      auto link = std::make_shared<TWsLink>(std::move(*AStream));
      auto front = std::make_shared<TFront>();
      front->Link = link;
      // The front holds its link: the link's handlers hold the front weakly, or the two keep each
      // other alive for good.
      std::weak_ptr<TFront> weak = front;
      link->OnMessage = [this, weak](std::string&& AText) {
        if (auto f = weak.lock()) OnFrontMessage(f, AText);
      };
      link->OnClosed = [this, weak](const std::string&) {
        if (auto f = weak.lock()) OnFrontClosed(f);
      };
      link->Accept(request, [this, link, front](bool AOk) {
        if (!AOk) return;
        FFronts.push_back(front);
        link->Start();
      });
    });
  }

  static void Reply(TFront& AFront, int64_t AId, const std::string& AResult) {
    AFront.Link->Send("{\"id\":" + std::to_string(AId) + ",\"result\":" + AResult + "}");
  }
  static void ReplyError(TFront& AFront, int64_t AId, const std::string& AMessage) {
    std::string text = "{\"id\":" + std::to_string(AId) + ",\"error\":{\"code\":-32602,\"message\":";
    AppendJSONString(text, AMessage);
    AFront.Link->Send(text + "}}");
  }
  static void Event(TFront& AFront, const char* AMethod, const std::string& AParams) {
    AFront.Link->Send(std::string("{\"method\":\"") + AMethod + "\",\"params\":" + AParams + "}");
  }
  void Broadcast(const char* AMethod, const std::string& AParams) {
    for (auto& front : FFronts)
      if (front->Discover) Event(*front, AMethod, AParams);
  }

  static std::string TargetInfoJson(const TTarget& ATarget) {
    std::string text = "{\"targetId\":";
    AppendJSONString(text, ATarget.Info.Id);
    // Workers are shown as node targets too: that is what the Node.js front end attaches to.
    text += ",\"type\":\"node\",\"title\":";
    AppendJSONString(text, ATarget.Info.Title);
    text += ",\"url\":";
    AppendJSONString(text, ATarget.Info.Url);
    text += std::string(",\"attached\":") + (ATarget.Front ? "true" : "false") + ",\"canAccessOpener\":false}";
    return text;
  }
  static std::string TargetParams(const TTarget& ATarget) { return "{\"targetInfo\":" + TargetInfoJson(ATarget) + "}"; }

  // Reads a message from outside; a bad one is logged with AFrom and dropped.
  static bool TryParse(const std::string& AText, const std::string& AFrom, TCdpMessage& AMessage) {
    try {
      AMessage = ParseCdpMessage(AText);
      return true;
    } catch (const ECdpError& AError) {
      LogMessage(tmsWarning, kLogSource, AFrom + AError.Message());
      return false;
    }
  }

  void OnFrontMessage(const std::shared_ptr<TFront>& AFront, const std::string& AText) {
    TCdpMessage message;
    if (!TryParse(AText, "From the front end: ", message)) return;
    if (!message.Id) return;  // a front end sends requests only
    const int64_t id = *message.Id;
    const std::string& method = message.Method;
    if (method == "Target.setDiscoverTargets") {
      const bool discover = message.Bool("discover");
      Reply(*AFront, id, "{}");
      if (discover && !AFront->Discover)
        for (auto& target : FOrder)
          if (target->Live()) Event(*AFront, "Target.targetCreated", TargetParams(*target));
      AFront->Discover = discover;
    } else if (method == "Target.getTargets") {
      std::string list = "{\"targetInfos\":[";
      bool first = true;
      for (auto& target : FOrder) {
        if (!target->Live()) continue;
        if (!first) list += ',';
        first = false;
        list += TargetInfoJson(*target);
      }
      Reply(*AFront, id, list + "]}");
    } else if (method == "Target.attachToTarget") {
      auto target = Find(message.String("targetId"));
      if (!target) return ReplyError(*AFront, id, "No target with given id found");
      if (message.Bool("flatten")) return ReplyError(*AFront, id, "Only flatten: false sessions are served");
      if (target->Front) return ReplyError(*AFront, id, "The target is attached to another front end");
      target->Front = AFront;
      target->FrontSession = RandomHex(8);
      FSessions[target->FrontSession] = target->Info.Id;
      std::string params = "{\"sessionId\":";
      AppendJSONString(params, target->FrontSession);
      params += ",\"targetInfo\":" + TargetInfoJson(*target) +
                ",\"waitingForDebugger\":" + (target->Info.State == TTargetState::tsWaiting ? "true" : "false") + "}";
      Event(*AFront, "Target.attachedToTarget", params);
      std::string result = "{\"sessionId\":";
      AppendJSONString(result, target->FrontSession);
      Reply(*AFront, id, result + "}");
      Broadcast("Target.targetInfoChanged", TargetParams(*target));
      Changed();
    } else if (method == "Target.sendMessageToTarget") {
      auto target = FindSession(message.String("sessionId"), AFront);
      if (!target) return ReplyError(*AFront, id, "No session with given id found");
      Reply(*AFront, id, "{}");
      FrontToTarget(*target, message.String("message"));
    } else if (method == "Target.detachFromTarget") {
      auto target = FindSession(message.String("sessionId"), AFront);
      if (!target) return ReplyError(*AFront, id, "No session with given id found");
      Detach(*target);
      Reply(*AFront, id, "{}");
    } else {
      // Target.setRemoteLocations, Target.setAutoAttach and the rest a browser endpoint is asked:
      // nothing to do here.
      Reply(*AFront, id, "{}");
    }
  }

  void OnFrontClosed(const std::shared_ptr<TFront>& AFront) {
    std::erase(FFronts, AFront);
    for (auto& target : FOrder)
      if (target->Front == AFront) Detach(*target);
    ReleaseWithoutFrontEnd();
  }

  void Detach(TTarget& ATarget) {
    if (!ATarget.Front) return;
    auto front = ATarget.Front;
    std::string params = "{\"sessionId\":";
    AppendJSONString(params, ATarget.FrontSession);
    params += ",\"targetId\":";
    AppendJSONString(params, ATarget.Info.Id);
    if (front->Link->Open()) Event(*front, "Target.detachedFromTarget", params + "}");
    FSessions.erase(ATarget.FrontSession);
    ATarget.Front.reset();
    ATarget.FrontSession.clear();
    ATarget.Outstanding.clear();
    if (ATarget.Live()) {
      // What that front end set up goes with it (breakpoints, a pause); the next one enables afresh.
      HubRequest(ATarget, "Debugger.disable", "{}");
      HubRequest(ATarget, "Runtime.disable", "{}");
      if (!ATarget.HeldStart.empty()) RunHeld(ATarget);
      Broadcast("Target.targetInfoChanged", TargetParams(ATarget));
    }
    Changed();
  }

  // ---- the front end's messages to a target
  void FrontToTarget(TTarget& ATarget, const std::string& AText) {
    TCdpMessage message;
    if (!TryParse(AText, "From the front end to " + ATarget.Info.Title + ": ", message)) return;
    ATarget.LastFront = TClock::now();
    const std::string& method = message.Method;
    if (message.Id && (method.rfind("NodeWorker.", 0) == 0 || method == "NodeRuntime.notifyWhenWaitingForDisconnect")) {
      // Workers and the end of a process are the hub's business: they become targets of their own.
      return ToFront(ATarget, "{\"id\":" + std::to_string(*message.Id) + ",\"result\":{}}");
    }
    if (method == "Runtime.runIfWaitingForDebugger" && ATarget.Info.State == TTargetState::tsWaiting &&
        ATarget.HeldStart.empty()) {
      // The front end asks a waiting target to run while its breakpoints may still be on the way
      // (it sets them as its models come up): the start is held until it has been answered and quiet.
      ATarget.HeldStart = AText;
      ATarget.HoldSince = TClock::now();
      CheckHeld(ATarget.Info.Id);
      return;
    }
    if (message.Id) ATarget.Outstanding.insert(*message.Id);
    SendToTarget(ATarget, AText);
  }

  void CheckHeld(const std::string& AId) {
    auto target = Find(AId);
    if (!target || target->HeldStart.empty()) return;
    const auto now = TClock::now();
    if ((target->Outstanding.empty() && now - target->LastFront >= kStartQuiet) ||
        now - target->HoldSince >= std::chrono::milliseconds(FOptions.MaxStartHoldMs)) {
      RunHeld(*target);
      return;
    }
    auto timer = std::make_shared<net::steady_timer>(FIo, std::chrono::milliseconds(10));
    timer->async_wait([this, timer, AId](beast::error_code AError) {
      if (!AError) CheckHeld(AId);
    });
  }

  void RunHeld(TTarget& ATarget) {
    std::string text;
    text.swap(ATarget.HeldStart);
    TCdpMessage message = ParseCdpMessage(text);
    if (message.Id) ATarget.Outstanding.insert(*message.Id);
    SendToTarget(ATarget, text);
    SetState(ATarget, TTargetState::tsRunning);
  }

  void Release(TTarget& ATarget) {
    HubRequest(ATarget, "Runtime.runIfWaitingForDebugger", "{}");
    SetState(ATarget, TTargetState::tsRunning);
    // A process reports itself just before it starts to wait: a request that overtakes the wait
    // is lost, so it is asked again a few times (asking a running process changes nothing).
    for (int delay : {50, 250, 1000}) {
      auto timer = std::make_shared<net::steady_timer>(FIo, std::chrono::milliseconds(delay));
      timer->async_wait([this, timer, id = ATarget.Info.Id](beast::error_code AError) {
        auto target = Find(id);
        if (!AError && target && !target->Front) HubRequest(*target, "Runtime.runIfWaitingForDebugger", "{}");
      });
    }
  }

  void ReleaseWithoutFrontEnd() {
    if (!FOptions.ReleaseWithoutFrontEnd) return;
    for (auto& front : FFronts)
      if (front->Discover) return;
    for (auto& target : FOrder)
      if (target->Info.State == TTargetState::tsWaiting && !target->Front) Release(*target);
  }

  void HubRequest(TTarget& ATarget, const char* AMethod, const std::string& AParams) {
    SendToTarget(ATarget, "{\"id\":" + std::to_string(FNextHubId++) + ",\"method\":\"" + AMethod +
                              "\",\"params\":" + AParams + "}");
  }

  void SendToTarget(TTarget& ATarget, const std::string& AText) {
    if (!ATarget.Live()) return;
    if (ATarget.Link) return ATarget.Link->Send(AText);
    auto parent = Find(ATarget.Info.ParentId);
    if (!parent) return;
    std::string params = "{\"sessionId\":";
    AppendJSONString(params, ATarget.WorkerSession);
    params += ",\"message\":";
    AppendJSONString(params, AText);
    HubRequest(*parent, "NodeWorker.sendMessageToWorker", params + "}");
  }

  void ToFront(TTarget& ATarget, const std::string& AText) {
    if (!ATarget.Front) return;
    std::string params = "{\"sessionId\":";
    AppendJSONString(params, ATarget.FrontSession);
    params += ",\"message\":";
    AppendJSONString(params, AText);
    params += ",\"targetId\":";
    AppendJSONString(params, ATarget.Info.Id);
    Event(*ATarget.Front, "Target.receivedMessageFromTarget", params + "}");
  }

  // ---- node's side
  void Connect(const TInspectorAddress& AAddress, int64_t APid, int64_t AParentPid, const std::string& AScript,
               bool AWaiting) {
    const std::string id = AAddress.Id();
    if (auto known = Find(id); known || FConnecting.count(id)) return;  // reported twice
    FConnecting.insert(id);
    auto link = std::make_shared<TWsLink>(FIo);
    link->Connect(AAddress, [=, this](const std::string& AError) {
      FConnecting.erase(id);
      if (!AError.empty()) {
        LogMessage(tmsError, kLogSource, "Cannot reach the inspector at " + AAddress.WebSocketUrl() + ": " + AError);
        return;
      }
      auto target = std::make_shared<TTarget>();
      target->Info.Id = id;
      target->Info.Type = "node";
      target->Info.Pid = APid;
      target->Info.ParentPid = AParentPid;
      target->Info.Url = AScript.empty() ? std::string() : "file://" + AScript;
      target->Info.Title = (AScript.empty() ? std::string("node") : BaseName(AScript)) + " [" + std::to_string(APid) +
                           "]";
      target->Info.State = AWaiting ? TTargetState::tsWaiting : TTargetState::tsRunning;
      target->Link = link;
      for (auto& other : FOrder)
        if (other->Live() && other->Info.Type == "node" && other->Info.Pid == AParentPid)
          target->Info.ParentId = other->Info.Id;
      link->OnMessage = [this, id](std::string&& AText) {
        if (auto t = Find(id)) FromNode(*t, AText);
      };
      link->OnClosed = [this, id](const std::string&) {
        if (auto t = Find(id)) EndTarget(*t);
      };
      Add(target);
      link->Start();
      HubRequest(*target, "NodeWorker.enable", "{\"waitForDebuggerOnStart\":true}");
      HubRequest(*target, "NodeRuntime.notifyWhenWaitingForDisconnect", "{\"enabled\":true}");
      ReleaseWithoutFrontEnd();
    });
  }

  void Add(const std::shared_ptr<TTarget>& ATarget) {
    FOrder.push_back(ATarget);
    FById[ATarget->Info.Id] = ATarget;
    Broadcast("Target.targetCreated", TargetParams(*ATarget));
    Changed();
  }

  void FromNode(TTarget& ATarget, const std::string& AText) {
    TCdpMessage message;
    if (!TryParse(AText, "From " + ATarget.Info.Title + ": ", message)) return;
    if (message.IsResponse) {
      if (*message.Id >= kHubIdBase) return;  // answers to the hub's own requests
      if (ATarget.Outstanding.erase(*message.Id)) ATarget.LastFront = TClock::now();
      return ToFront(ATarget, AText);
    }
    const std::string& method = message.Method;
    if (method == "NodeWorker.receivedMessageFromWorker") {
      for (auto& worker : FOrder)
        if (worker->Live() && worker->Info.ParentId == ATarget.Info.Id &&
            worker->WorkerSession == message.String("sessionId"))
          return FromNode(*worker, message.String("message"));
      return;
    }
    if (method == "NodeWorker.attachedToWorker") return AddWorker(ATarget, message);
    if (method == "NodeWorker.detachedFromWorker") {
      for (auto& worker : std::vector<std::shared_ptr<TTarget>>(FOrder))
        if (worker->Live() && worker->Info.ParentId == ATarget.Info.Id &&
            worker->WorkerSession == message.String("sessionId"))
          EndTarget(*worker);
      return;
    }
    if (method == "NodeRuntime.waitingForDisconnect") {
      // The script has finished and node waits for its debugger to go: the session ends so that
      // the process can exit; the front end sees the target destroyed, not a lost connection.
      if (ATarget.Link) ATarget.Link->Close();
      return;
    }
    if (method == "Debugger.paused" && ATarget.Info.Type == "worker" && message.String("reason") == "Break on start") {
      // node hands --inspect-brk on to every worker thread, a runner's own among them (tsx's
      // esbuild service, the module loader's thread): each would stop in node's internals before
      // the script's first line. A worker's start is held for its breakpoints already: it goes on.
      HubRequest(ATarget, "Debugger.resume", "{}");
      return;
    }
    if (method == "Debugger.paused") SetState(ATarget, TTargetState::tsPaused);
    if (method == "Debugger.resumed") SetState(ATarget, TTargetState::tsRunning);
    ToFront(ATarget, AText);
  }

  void AddWorker(TTarget& AParent, const TCdpMessage& AMessage) {
    auto worker = std::make_shared<TTarget>();
    worker->WorkerSession = AMessage.String("sessionId");
    worker->Info.Id = AParent.Info.Id + "-w" + AMessage.String("workerInfo.workerId");
    if (Find(worker->Info.Id)) return;
    worker->Info.Type = "worker";
    worker->Info.ParentId = AParent.Info.Id;
    worker->Info.Pid = AParent.Info.Pid;
    worker->Info.ParentPid = AParent.Info.Pid;
    std::string url = AMessage.String("workerInfo.url");
    if (!url.empty() && url.rfind("file://", 0) != 0 && url[0] == '/') url = "file://" + url;
    worker->Info.Url = url;
    std::string name = AMessage.String("workerInfo.title");
    if (name.empty()) name = "worker";
    worker->Info.Title = name + " [" + std::to_string(AParent.Info.Pid) + "]";
    worker->Info.State = AMessage.Bool("waitingForDebugger") ? TTargetState::tsWaiting : TTargetState::tsRunning;
    Add(worker);
    HubRequest(*worker, "NodeWorker.enable", "{\"waitForDebuggerOnStart\":true}");
    ReleaseWithoutFrontEnd();
  }

  void EndTarget(TTarget& ATarget) {
    if (!ATarget.Live()) return;
    // Its workers end with it.
    for (auto& worker : std::vector<std::shared_ptr<TTarget>>(FOrder))
      if (worker->Live() && worker->Info.Type == "worker" && worker->Info.ParentId == ATarget.Info.Id)
        EndTarget(*worker);
    Detach(ATarget);
    ATarget.Info.State = TTargetState::tsEnded;
    ATarget.HeldStart.clear();
    if (ATarget.Link) ATarget.Link->Close();
    std::string params = "{\"targetId\":";
    AppendJSONString(params, ATarget.Info.Id);
    Broadcast("Target.targetDestroyed", params + "}");
    Changed();
  }

  void SetState(TTarget& ATarget, TTargetState AState) {
    if (ATarget.Info.State == AState || !ATarget.Live()) return;
    ATarget.Info.State = AState;
    Changed();
  }

  std::shared_ptr<TTarget> Find(const std::string& AId) {
    auto it = FById.find(AId);
    return it == FById.end() || !it->second->Live() ? nullptr : it->second;
  }
  std::shared_ptr<TTarget> FindSession(const std::string& ASession, const std::shared_ptr<TFront>& AFront) {
    auto it = FSessions.find(ASession);
    if (it == FSessions.end()) return nullptr;
    auto target = Find(it->second);
    return target && target->Front == AFront ? target : nullptr;
  }

  void Changed() {
    std::vector<TTargetInfo> snapshot;
    for (auto& target : FOrder) {
      snapshot.push_back(target->Info);
      snapshot.back().Attached = target->Front != nullptr;
    }
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(FSnapshotLock);
      FSnapshot = std::move(snapshot);
      handler = FOnChanged;
    }
    if (handler) handler();
  }

  const THubOptions FOptions;
  net::io_context FIo;  // first: destroyed last, after every socket of it
  tcp::acceptor FAcceptor;
  net::posix::stream_descriptor FReport;
  int FReportFd = -1;
  std::array<char, 4096> FReportChunk{};
  std::string FReportLine;
  std::thread FThread;

  // Hub thread only.
  std::vector<std::shared_ptr<TFront>> FFronts;
  std::vector<std::shared_ptr<TTarget>> FOrder;  // in the order they appeared
  std::map<std::string, std::shared_ptr<TTarget>> FById;
  std::map<std::string, std::string> FSessions;  // front-end session -> target id
  std::set<std::string> FConnecting;
  int64_t FNextHubId = kHubIdBase;

  mutable std::mutex FSnapshotLock;  // guards FSnapshot and FOnChanged (a leaf)
  std::vector<TTargetInfo> FSnapshot;
  std::function<void()> FOnChanged;
};

TInspectorHub::TInspectorHub(THubOptions AOptions) : FImpl(std::make_shared<TImpl>(AOptions)) {}
TInspectorHub::~TInspectorHub() = default;

uint16_t TInspectorHub::Port() const { return FImpl->FPort; }
const std::string& TInspectorHub::Token() const { return FImpl->FToken; }
std::string TInspectorHub::WebSocketUrl() const { return "ws://127.0.0.1:" + std::to_string(Port()) + "/" + Token(); }
std::string TInspectorHub::FrontEndUrl() const {
  return "devtools://devtools/bundled/node_app.html?ws=127.0.0.1:" + std::to_string(Port()) + "/" + Token();
}
const std::string& TInspectorHub::ReportPath() const { return FImpl->FReportPath; }

void TInspectorHub::AddProcess(const std::string& AAddress, int64_t APid, int64_t AParentPid,
                               const std::string& AScript, bool AWaiting) {
  FImpl->AddProcess(ParseInspectorAddress(AAddress), APid, AParentPid, AScript, AWaiting);
}
void TInspectorHub::Reset() { FImpl->Reset(); }
std::vector<TTargetInfo> TInspectorHub::Targets() const { return FImpl->Targets(); }
void TInspectorHub::SetOnChanged(std::function<void()> AHandler) { FImpl->SetOnChanged(std::move(AHandler)); }

const char* TargetStateName(TTargetState AState) {
  switch (AState) {
    case TTargetState::tsRunning: return "running";
    case TTargetState::tsWaiting: return "waiting";
    case TTargetState::tsPaused: return "paused";
    case TTargetState::tsEnded: return "ended";
  }
  return "";
}

}  // namespace vexor
