#include "app/AttachTarget.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <strings.h>

#include "app/DebugRun.h"
#include "inspector/CdpMessage.h"
#include "nodejs/NodeJsRequester.h"
#include "platform/Exceptions.h"
#include "platform/ProcFiles.h"
#include "platform/SysError.h"

namespace vexor {
namespace {

constexpr uint16_t kNodeDefaultInspectorPort = 9229;

// A whole small /proc file ("" when it cannot be read).
std::string ReadProcFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <typename T>
bool ParseDecimal(std::string_view AText, T AMin, T AMax, T& AValue) {
  int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), v);
  if (AText.empty() || ec != std::errc() || ptr != AText.data() + AText.size() || v < AMin || v > AMax) return false;
  AValue = static_cast<T>(v);
  return true;
}

// node, nodejs, node20 and the like.
bool NamesNode(std::string_view APath) {
  const size_t slash = APath.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? APath : APath.substr(slash + 1);
  if (name.rfind("node", 0) != 0) return false;
  const std::string_view rest = name.substr(4);
  return rest.empty() || rest == "js" || std::all_of(rest.begin(), rest.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
         });
}

std::string ProcDir(int64_t APid) { return "/proc/" + std::to_string(APid); }

bool ProcessExists(int64_t APid) {
  struct stat st {};
  return ::stat(ProcDir(APid).c_str(), &st) == 0;
}

// The sockets of both tables of the system's network namespace.
std::vector<TTcpSocket> SystemTcpSockets(int64_t APid) {
  std::vector<TTcpSocket> all;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::vector<TTcpSocket> rows = TcpSockets(ReadProcFile(ProcDir(APid) + table));
    all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return all;
}

// The process of this user that listens on APort of 127.0.0.1; 0 when none is found.
int64_t OwnerOfLoopbackPort(uint16_t APort) {
  std::set<std::string> inodes;
  for (const TTcpSocket& socket : SystemTcpSockets(::getpid()))
    if (socket.State == kTcpListen && socket.LocalPort == APort && socket.ReachedOnIpv4Loopback())
      inodes.insert(socket.Inode);
  if (inodes.empty()) return 0;
  DIR* dir = ::opendir("/proc");
  if (!dir) return 0;
  int64_t owner = 0;
  while (dirent* entry = ::readdir(dir)) {
    int64_t pid = 0;
    if (!ParseDecimal<int64_t>(entry->d_name, 1, INT32_MAX, pid)) continue;
    for (const std::string& inode : ProcessSocketInodes(pid))
      if (inodes.count(inode)) owner = pid;
    if (owner) break;
  }
  ::closedir(dir);
  return owner;
}

}  // namespace

TAttachRequest ParseAttachRequest(const std::string& AText) {
  TAttachRequest request;
  const std::string shown = AText.substr(0, 100);
  if (AText.find(':') == std::string::npos) {
    if (!ParseDecimal<int64_t>(AText, 1, INT32_MAX, request.Pid))
      throw Exception("--attach: '" + shown + "' is neither a process id nor HOST:PORT");
    return request;
  }
  std::string host, port;
  if (!AText.empty() && AText[0] == '[') {
    const size_t close = AText.find("]:");
    if (close == std::string::npos) throw Exception("--attach: '" + shown + "' is not [HOST]:PORT");
    host = AText.substr(1, close - 1);
    port = AText.substr(close + 2);
  } else {
    const size_t colon = AText.rfind(':');
    host = AText.substr(0, colon);
    port = AText.substr(colon + 1);
  }
  if (host != "127.0.0.1" && host != "::1" && strcasecmp(host.c_str(), "localhost") != 0)
    throw Exception("--attach: '" + host.substr(0, 100) +
                    "' is not this computer: only an inspector on 127.0.0.1, localhost or [::1] can be attached to");
  if (!ParseDecimal<uint16_t>(port, 1, 65535, request.Port))
    throw Exception("--attach: '" + port.substr(0, 100) + "' is not a port number (1-65535)");
  return request;
}

std::string CheckAttachProcess(int64_t APid) {
  const std::string pid = std::to_string(APid);
  struct stat st {};
  if (APid <= 0 || ::stat(ProcDir(APid).c_str(), &st) != 0) return "no process " + pid;
  if (st.st_uid != ::geteuid()) return "process " + pid + " belongs to another user";
  char exe[4096];
  const ssize_t n = ::readlink((ProcDir(APid) + "/exe").c_str(), exe, sizeof exe - 1);
  if (n > 0 && NamesNode(std::string_view(exe, static_cast<size_t>(n)))) return std::string();
  const std::string cmdline = ReadProcFile(ProcDir(APid) + "/cmdline");
  if (NamesNode(cmdline.substr(0, cmdline.find('\0')))) return std::string();
  // The process was there but may have ended while it was looked at.
  if (!ProcessExists(APid)) return "no process " + pid;
  return "process " + pid + " is not a Node.js process";
}

bool ProcessRunning(int64_t APid) {
  if (APid <= 0) return false;
  const std::string stat = ReadProcFile(ProcDir(APid) + "/stat");
  // "PID (COMM) STATE ...": COMM may hold anything, the state follows its last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

std::vector<uint16_t> LoopbackListeningPorts(int64_t APid) {
  const std::set<std::string> own = ProcessSocketInodes(APid);
  std::set<uint16_t> ports;
  if (own.empty()) return {};
  for (const TTcpSocket& socket : SystemTcpSockets(APid))
    if (socket.State == kTcpListen && socket.ReachedOnIpv4Loopback() && own.count(socket.Inode))
      ports.insert(socket.LocalPort);
  return std::vector<uint16_t>(ports.begin(), ports.end());
}

uint16_t InspectorPortFromCommandLine(const std::string& ACmdline) {
  uint16_t port = kNodeDefaultInspectorPort;
  size_t at = 0;
  while (at < ACmdline.size()) {
    size_t end = ACmdline.find('\0', at);
    if (end == std::string::npos) end = ACmdline.size();
    const std::string_view arg = std::string_view(ACmdline).substr(at, end - at);
    at = end + 1;
    if (arg == "--") break;  // the script's own arguments follow
    std::string_view value;
    if (arg.rfind("--inspect-port=", 0) == 0)
      value = arg.substr(15);
    else if (arg.rfind("--inspect", 0) == 0 && arg.find('=') != std::string_view::npos)
      value = arg.substr(arg.find('=') + 1);
    else
      continue;
    const size_t colon = value.rfind(':');
    if (colon != std::string_view::npos) value = value.substr(colon + 1);
    uint16_t named = 0;
    if (ParseDecimal<uint16_t>(value, 0, 65535, named) && named != 0) port = named;
  }
  return port;
}

TAttachedTarget SelectAttachTarget(const IPacketPtr& AList, uint16_t APort) {
  const std::string where = "127.0.0.1:" + std::to_string(APort);
  if (!AList) throw Exception("the inspector on " + where + " sent no target list");
  auto text = [](const IPacketPtr& ATarget, const char* AName) {
    const Variant value = ATarget->GetProperties()->GetPropValue(AName);
    return value.IsEmptyOrNull() ? std::string() : value.AsString();
  };
  for (int32_t i = 0; i < AList->GetCount(); ++i) {
    IPacketPtr target = VarToPacket(AList->GetVar(i));
    if (!target) continue;
    TAttachedTarget result;
    try {
      const TInspectorAddress address = ParseInspectorAddress(text(target, "webSocketDebuggerUrl"));
      if (address.Port != APort) continue;
      result.WebSocketUrl = address.WebSocketUrl();
      result.FrontEndUrl = text(target, "devtoolsFrontendUrl");
      if (!TBasicNodeJsRequester::FrontEndRefusal(result.FrontEndUrl, APort, address.Id()).empty()) continue;
    } catch (const Exception&) {
      continue;  // not a node target of this inspector
    }
    result.Title = text(target, "title");
    result.Port = APort;
    return result;
  }
  throw Exception("the inspector on " + where + " lists no Node.js target");
}

TAttachTarget::TAttachTarget(std::string AText, THandler AOnDone, uint32_t ADeadlineMs)
    : FText(std::move(AText)), FOnDone(std::move(AOnDone)), FDeadlineMs(ADeadlineMs), FThread([this] {
        TAttachOutcome outcome = Resolve();
        if (!FCancelled.load()) FOnDone(outcome);
      }) {}

TAttachTarget::~TAttachTarget() {
  FCancelled.store(true);
  {
    std::lock_guard<std::mutex> guard(FClientLock);
    if (FClient) FClient->Cancel();
  }
  FThread.join();
}

std::optional<TAttachedTarget> TAttachTarget::Ask(uint16_t APort, std::string& AError, bool& AAnswered) {
  AAnswered = false;
  TDebuggerClient client(APort);
  {
    std::lock_guard<std::mutex> guard(FClientLock);
    if (FCancelled.load()) return std::nullopt;
    FClient = &client;
  }
  TJSONClientResponse response;
  client.HttpGet(std::string("http://") + TDebuggerClient::kHost + ":" + std::to_string(APort) + "/json/list",
                 response);
  {
    std::lock_guard<std::mutex> guard(FClientLock);
    FClient = nullptr;
  }
  AAnswered = response.Status > 0;
  if (response.Status != 200) {
    AError = response.Status < 0 ? response.StatusText : "HTTP " + std::to_string(response.Status);
    return std::nullopt;
  }
  try {
    return SelectAttachTarget(response.Data, APort);
  } catch (const Exception& e) {
    AError = e.what();
    return std::nullopt;
  }
}

TAttachOutcome TAttachTarget::Resolve() {
  TAttachOutcome outcome;
  TAttachRequest request;
  try {
    request = ParseAttachRequest(FText);
  } catch (const Exception& e) {
    outcome.Error = e.what();
    return outcome;
  }
  std::string error;
  if (request.Pid == 0) {
    bool answered = false;
    outcome.Target = Ask(request.Port, error, answered);
    if (!outcome.Target) {
      outcome.Error = "no Node.js inspector answers on 127.0.0.1:" + std::to_string(request.Port) + " (" + error + ")";
      return outcome;
    }
    outcome.Target->Pid = OwnerOfLoopbackPort(request.Port);
    return outcome;
  }
  const std::string pid = std::to_string(request.Pid);
  outcome.Error = CheckAttachProcess(request.Pid);
  if (!outcome.Error.empty()) return outcome;
  if (::access((ProcDir(request.Pid) + "/fd").c_str(), R_OK | X_OK) != 0) {
    outcome.Error = "the sockets of process " + pid + " cannot be read: " + SysErrorMessage(errno);
    return outcome;
  }
  // Ports that answered but are not an inspector (the script's own servers) are asked once.
  std::set<uint16_t> notInspector;
  auto askOwnPorts = [&]() -> bool {
    // Only the process's own sockets: the port it would use may be another node's inspector.
    for (uint16_t port : LoopbackListeningPorts(request.Pid)) {
      if (notInspector.count(port)) continue;
      std::string reason;
      bool answered = false;
      if (auto target = Ask(port, reason, answered)) {
        target->Pid = request.Pid;
        outcome.Target = std::move(target);
        outcome.Error.clear();
        return true;
      }
      if (answered) notInspector.insert(port);  // a port not yet open is asked again
    }
    return false;
  };
  // An inspector already open is used as it is.
  if (askOwnPorts()) return outcome;
  // Node would fail to listen on a port another program holds, and say so only on its own
  // standard error.
  const uint16_t named = InspectorPortFromCommandLine(ReadProcFile(ProcDir(request.Pid) + "/cmdline"));
  if (const int64_t holder = OwnerOfLoopbackPort(named);
      holder != request.Pid && (holder != 0 || LoopbackPortTaken(named))) {
    outcome.Error = "process " + pid + " cannot open its inspector: its port " + std::to_string(named) +
                    " is held by " + (holder ? "process " + std::to_string(holder) : std::string("another program")) +
                    " (start node with --inspect-port=N)";
    return outcome;
  }
  // Node opens its inspector on SIGUSR1.
  if (::kill(static_cast<pid_t>(request.Pid), SIGUSR1) != 0) {
    outcome.Error = "process " + pid + " cannot be asked to open its inspector: " + SysErrorMessage(errno);
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FDeadlineMs);
  while (!FCancelled.load()) {
    if (askOwnPorts()) return outcome;
    if (!ProcessRunning(request.Pid)) {
      outcome.Error = "process " + pid + " ended before its inspector opened";
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  outcome.Error = "process " + pid + " did not open its inspector within " + std::to_string(FDeadlineMs / 1000) +
                  " s (node started with --disable-sigusr1 does not)";
  return outcome;
}

}  // namespace vexor
