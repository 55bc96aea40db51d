// The inspector hub's cost. (1) Round trip of Runtime.evaluate("1+1") through the hub (the front
// end's wrapping included) against a direct WebSocket session to the same node, alternating, median
// of each. (2) A bootloaded node process: from its start until it stops at a breakpoint set on its
// second line before it ran (report, attach, held start, break), median.
//
// Usage: bench_inspector [round trips] [process starts]   (400 and 15 by default)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "CdpTestClient.h"
#include "inspector/Bootloader.h"
#include "inspector/InspectorHub.h"

using namespace vexor;
using namespace vexor::testing;
using TClock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues.empty() ? 0 : AValues[AValues.size() / 2];
}

pid_t Spawn(const std::vector<std::string>& AArgs, int AStderr) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (AStderr >= 0) ::dup2(AStderr, 2);
    std::vector<char*> argv;
    for (auto& a : const_cast<std::vector<std::string>&>(AArgs)) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

void End(pid_t APid) {
  ::kill(-APid, SIGKILL);
  ::waitpid(APid, nullptr, 0);
}

double Ms(TClock::time_point AFrom) { return std::chrono::duration<double, std::milli>(TClock::now() - AFrom).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::atoi(argv[1]) : 400;
  const int starts = argc > 2 ? std::atoi(argv[2]) : 15;
  TInspectorHub hub;

  // (1) round trips
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  pid_t node = Spawn({"node", "--inspect=127.0.0.1:0", "-e", "setInterval(() => {}, 1000)"}, fds[1]);
  ::close(fds[1]);
  std::string err;
  std::smatch match;
  const std::regex listening("ws://127\\.0\\.0\\.1:([0-9]+)/([0-9a-f-]+)");
  char buffer[512];
  while (!std::regex_search(err, match, listening)) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) return std::fprintf(stderr, "node did not start its inspector\n"), 1;
    err.append(buffer, static_cast<size_t>(n));
  }
  const uint16_t port = static_cast<uint16_t>(std::stoi(match[1]));
  const std::string id = match[2];
  TCdpTestClient direct(port, "/" + id);
  hub.AddProcess("ws://127.0.0.1:" + std::to_string(port) + "/" + id, node, 0, "", false);
  TCdpTestClient front(hub.Port(), "/" + hub.Token());
  front.WaitResponse(front.Send("Target.setDiscoverTargets", "{\"discover\":true}"));
  front.WaitEvent("Target.targetCreated");
  const std::string session = front.Attach(id);
  std::vector<double> viaHub, viaDirect;
  const std::string eval = "{\"expression\":\"1+1\"}";
  for (int i = 0; i < trips; ++i) {
    auto t0 = TClock::now();
    const int64_t a = direct.Send("Runtime.evaluate", eval);
    direct.WaitResponse(a);
    viaDirect.push_back(Ms(t0));
    t0 = TClock::now();
    const int64_t b = front.SendToTarget(session, "Runtime.evaluate", eval);
    front.WaitFromTarget(session, [&](const TReceived& R) { return R.Message.Id == b; });
    viaHub.push_back(Ms(t0));
  }
  End(node);
  std::printf("Runtime.evaluate round trip, median of %d: hub %.3f ms, direct session %.3f ms, ratio %.2fx\n", trips,
              Median(viaHub), Median(viaDirect), Median(viaHub) / Median(viaDirect));

  // (2) bootloaded starts
  const std::string boot = TBootloader::WriteNextTo(hub.ReportPath());
  char folder[] = "/tmp/tarnwick-bench-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string script = std::string(folder) + "/child.js";
  std::ofstream(script) << "const value = 41;\nconsole.log(value + 1);\n";
  ::setenv("NODE_OPTIONS", TBootloader::NodeOptions(boot, "").c_str(), 1);
  ::setenv(TBootloader::kReportVariable, hub.ReportPath().c_str(), 1);
  ::setenv(TBootloader::kHostPidVariable, std::to_string(::getpid()).c_str(), 1);
  std::vector<double> toBreak;
  int devnull = ::open("/dev/null", O_WRONLY);
  for (int i = 0; i < starts; ++i) {
    const auto t0 = TClock::now();
    pid_t child = Spawn({"node", script}, devnull);
    TReceived created = front.WaitEvent("Target.targetCreated");
    const std::string s = front.Attach(created.Message.String("targetInfo.targetId"));
    front.SendToTarget(s, "Debugger.enable");
    front.SendToTarget(s, "Runtime.runIfWaitingForDebugger");
    front.SendToTarget(s, "Debugger.setBreakpointByUrl", "{\"lineNumber\":1,\"urlRegex\":\"child\\\\.js$\"}");
    front.WaitFromTarget(s, [](const TReceived& R) { return R.Message.Method == "Debugger.paused"; });
    toBreak.push_back(Ms(t0));
    End(child);
    front.WaitEvent("Target.targetDestroyed");
  }
  ::unlink(script.c_str());
  ::rmdir(folder);
  std::printf("bootloaded process: start -> stopped at its breakpoint, median of %d: %.1f ms\n", starts,
              Median(toBreak));
  return 0;
}
