#pragma once
// The bootloader every node process of a debug run is started with (NODE_OPTIONS=--require): in a
// process of ours that is not a worker it opens the inspector on a port of its own on 127.0.0.1,
// reports address, pid and parent pid to the hub and waits for the debugger, so that breakpoints
// bind before the process's first line. It strips inspector switches from what its children
// inherit (they would fight over one port) and ends its process when tarnwick is gone.
// Pure functions and a file write: callable from any thread.
#include <string>
#include <vector>

namespace vexor {

struct TBootloader {
  // Environment names the bootloader reads.
  static constexpr const char* kReportVariable = "TARNWICK_HUB_REPORT";
  static constexpr const char* kHostPidVariable = "TARNWICK_HUB_PID";

  static const char* Script();
  // Writes the bootloader next to the hub's report channel; returns its path. Throws on failure.
  static std::string WriteNextTo(const std::string& AReportPath);
  // NODE_OPTIONS with ours first, the user's own options after them.
  static std::string NodeOptions(const std::string& ABootPath, const std::string& AUserOptions);
  // Writes the bootloader next to AReportPath and returns the environment entries (NAME=VALUE) a
  // run's node processes are started with: NODE_OPTIONS (ours first, AUserOptions after them),
  // the report channel and our pid. The entries go into the child's environment only: ours is
  // left alone, since other threads may read it. Throws on failure.
  static std::vector<std::string> Environment(const std::string& AReportPath, const std::string& AUserOptions);
};

}  // namespace vexor
