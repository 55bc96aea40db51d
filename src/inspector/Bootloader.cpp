#include "inspector/Bootloader.h"

#include <unistd.h>

#include <fstream>

#include "inspector/CdpMessage.h"

namespace vexor {

const char* TBootloader::Script() {
  return R"JS('use strict';
// Tarnwick's bootloader, given to every node process of a debug run through NODE_OPTIONS.
(() => {
  const report = process.env.TARNWICK_HUB_REPORT;
  const hostPid = Number(process.env.TARNWICK_HUB_PID);
  let threads;
  try { threads = require('worker_threads'); } catch (e) { return; }
  if (!report || !threads.isMainThread) return;
  const inspectSwitch = /^--(inspect|inspect-brk|inspect-wait|inspect-port|debug-port)(=.*)?$/;
  const startedBrk = process.execArgv.some((a) => /^--inspect-brk(=|$)/.test(a));
  // Children must not inherit an inspector switch: each opens its own inspector on a free port.
  for (let i = process.execArgv.length - 1; i >= 0; --i) {
    const arg = process.execArgv[i];
    if (!inspectSwitch.test(arg)) continue;
    const separateValue = (arg === '--inspect-port' || arg === '--debug-port') && i + 1 < process.execArgv.length;
    process.execArgv.splice(i, separateValue ? 2 : 1);
  }
  if (process.env.NODE_OPTIONS)
    process.env.NODE_OPTIONS = process.env.NODE_OPTIONS.replace(/(^|\s)--(inspect|inspect-brk|inspect-wait|inspect-port|debug-port)(=\S*)?(?=\s|$)/g, '');
  // A process that has left tarnwick's process group still ends with tarnwick.
  if (hostPid > 0) {
    setInterval(() => {
      try { process.kill(hostPid, 0); } catch (e) { if (e.code === 'ESRCH') process.kill(process.pid, 'SIGKILL'); }
    }, 500).unref();
  }
  const fs = require('fs');
  const tell = (message) => {
    const fd = fs.openSync(report, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
    try { fs.writeSync(fd, JSON.stringify(message) + '\n'); } finally { fs.closeSync(fd); }
  };
  // The hub lets an exiting process go (node would wait for its debugger) and keeps its code.
  process.on('exit', (code) => {
    try { tell({ pid: process.pid, exit: typeof code === 'number' && code >= 0 ? code : 1 }); } catch (e) {}
  });
  const inspector = require('inspector');
  let url = inspector.url();
  const opened = !url;
  // The script's own process was started with its inspector and is found by tarnwick itself. It
  // does not wait here: tarnwick may have attached and let it run before this line is reached
  // (node then waits for good); with --inspect-brk node has waited already.
  if (!opened && process.ppid === hostPid) return;
  if (opened) {
    try { inspector.open(0, '127.0.0.1', false); } catch (e) { return; }
    url = inspector.url();
    if (!url) return;
  }
  // A process whose own --inspect-brk listened has waited for its debugger already.
  const waits = opened || !startedBrk;
  try {
    tell({ pid: process.pid, ppid: process.ppid, url, script: process.argv[1] || '', waiting: waits });
  } catch (e) {
    // No hub listens: the process runs on without a debugger.
    if (opened) inspector.close();
    return;
  }
  if (waits) inspector.waitForDebugger();
})();
)JS";
}

std::string TBootloader::WriteNextTo(const std::string& AReportPath) {
  const size_t slash = AReportPath.rfind('/');
  std::string path = (slash == std::string::npos ? std::string(".") : AReportPath.substr(0, slash)) + "/boot.js";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << Script();
  out.close();
  if (!out) throw ECdpError("Cannot write the bootloader to " + path);
  return path;
}

std::string TBootloader::NodeOptions(const std::string& ABootPath, const std::string& AUserOptions) {
  // NODE_OPTIONS takes a double-quoted value with backslash escapes.
  std::string quoted = "\"";
  for (char c : ABootPath) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string options = "--require " + quoted;
  if (!AUserOptions.empty()) options += " " + AUserOptions;
  return options;
}

std::vector<std::string> TBootloader::Environment(const std::string& AReportPath, const std::string& AUserOptions) {
  const std::string boot = WriteNextTo(AReportPath);
  return {"NODE_OPTIONS=" + NodeOptions(boot, AUserOptions), std::string(kReportVariable) + "=" + AReportPath,
          std::string(kHostPidVariable) + "=" + std::to_string(::getpid())};
}

}  // namespace vexor
