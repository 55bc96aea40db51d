#pragma once
// Readers of the kernel's /proc texts the program looks at: pure functions on the text, so that
// what the kernel (or a stand-in) writes can never crash or mislead them. Thread-safe.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vexor {

// A "kB" figure of a /proc/<pid>/status text ("VmHWM", "VmRSS") in bytes, capped at 32 bits;
// -1 when the key is missing or its figure is not a number.
int64_t ProcStatusBytes(std::string_view AStatus, std::string_view AKey);

// One row of a /proc/net/tcp or tcp6 text.
struct TTcpSocket {
  std::string LocalAddress;  // as the kernel writes it: 8 (IPv4) or 32 (IPv6) hex digits
  uint16_t LocalPort = 0;
  uint8_t State = 0;  // 0x0A: listening, 0x01: established
  std::string Inode;  // decimal, as in /proc/<pid>/fd's "socket:[INODE]" links
  // The socket is reached by a connection to 127.0.0.1: bound to it or to any address (IPv4, or
  // IPv6 any / v4-mapped 127.0.0.1, which take IPv4 connections too).
  bool ReachedOnIpv4Loopback() const;
};
constexpr uint8_t kTcpListen = 0x0A;
constexpr uint8_t kTcpEstablished = 0x01;

// The rows of a /proc/net/tcp or tcp6 text; malformed rows (and the header) are left out.
std::vector<TTcpSocket> TcpSockets(std::string_view ATable);
// The inodes of the sockets listening (state 0A) on APort in a /proc/net/tcp or tcp6 text.
std::set<std::string> ListeningSocketInodes(std::string_view ATable, int32_t APort);
// The inodes of the sockets process APid holds open (its /proc/<pid>/fd links); empty when they
// cannot be read.
std::set<std::string> ProcessSocketInodes(int64_t APid);

}  // namespace vexor
