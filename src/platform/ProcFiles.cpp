#include "platform/ProcFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <sstream>

namespace vexor {

int64_t ProcStatusBytes(std::string_view AStatus, std::string_view AKey) {
  size_t at = 0;
  // The key at the start of a line, followed by its colon.
  for (;;) {
    at = AStatus.find(AKey, at);
    if (at == std::string_view::npos) return -1;
    const size_t end = at + AKey.size();
    if ((at == 0 || AStatus[at - 1] == '\n') && end < AStatus.size() && AStatus[end] == ':') break;
    at = end;
  }
  size_t pos = at + AKey.size() + 1;
  while (pos < AStatus.size() && (AStatus[pos] == ' ' || AStatus[pos] == '\t')) ++pos;
  uint64_t kb = 0;
  const auto [ptr, ec] = std::from_chars(AStatus.data() + pos, AStatus.data() + AStatus.size(), kb);
  if (ptr == AStatus.data() + pos) return -1;
  constexpr uint64_t kCap = std::numeric_limits<uint32_t>::max();
  if (ec == std::errc::result_out_of_range || kb > kCap / 1024) return static_cast<int64_t>(kCap);
  return static_cast<int64_t>(kb * 1024);
}

bool TTcpSocket::ReachedOnIpv4Loopback() const {
  // The kernel writes each 32-bit word in host order (little-endian here): 127.0.0.1 is 0100007F.
  static constexpr std::string_view kAny4 = "00000000", kLoopback4 = "0100007F";
  static constexpr std::string_view kAny6 = "00000000000000000000000000000000";
  static constexpr std::string_view kMappedLoopback6 = "0000000000000000FFFF00000100007F";
  return LocalAddress == kAny4 || LocalAddress == kLoopback4 || LocalAddress == kAny6 ||
         LocalAddress == kMappedLoopback6;
}

std::vector<TTcpSocket> TcpSockets(std::string_view ATable) {
  std::vector<TTcpSocket> sockets;
  std::istringstream in{std::string(ATable)};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    auto hex = [](std::string_view AText, auto& AValue) {
      const auto [ptr, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), AValue, 16);
      return !AText.empty() && ec == std::errc() && ptr == AText.data() + AText.size();
    };
    TTcpSocket socket;
    if (!hex(std::string_view(local).substr(colon + 1), socket.LocalPort) || !hex(state, socket.State)) continue;
    socket.LocalAddress = local.substr(0, colon);
    socket.Inode = inode;
    sockets.push_back(std::move(socket));
  }
  return sockets;
}

std::set<std::string> ListeningSocketInodes(std::string_view ATable, int32_t APort) {
  std::set<std::string> inodes;
  for (const TTcpSocket& socket : TcpSockets(ATable))
    if (socket.State == kTcpListen && socket.LocalPort == APort) inodes.insert(socket.Inode);
  return inodes;
}

std::set<std::string> ProcessSocketInodes(int64_t APid) {
  std::set<std::string> inodes;
  if (APid <= 0) return inodes;
  const std::string fds = "/proc/" + std::to_string(APid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return inodes;
  while (dirent* entry = ::readdir(dir)) {
    char target[128];
    const std::string link = fds + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string_view text(target, static_cast<size_t>(n));
    if (text.size() > 9 && text.rfind("socket:[", 0) == 0 && text.back() == ']')
      inodes.insert(std::string(text.substr(8, text.size() - 9)));
  }
  ::closedir(dir);
  return inodes;
}

}  // namespace vexor
