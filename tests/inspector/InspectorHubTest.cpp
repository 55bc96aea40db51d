// The inspector hub against real node processes: children by fork and spawn, workers, a child
// inheriting a busy inspector port, restarts, a squatter on [::1], wrong tokens; the parsers of
// what the hub reads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <vector>

#include "CdpTestClient.h"
#include "common/FreePort.h"
#include "common/ProcessScan.h"
#include "common/Wait.h"
#include "common/TempDir.h"
#include "inspector/Bootloader.h"
#include "inspector/CdpMessage.h"
#include "inspector/InspectorHub.h"
#include "platform/CommandLine.h"

extern char** environ;

namespace vexor {
namespace {

using testing::FreeLoopbackPort;
using testing::ReadWholeFile;
using testing::TCdpTestClient;
using testing::TReceived;

// child.js: its second line (0-based 1) is where the breakpoints go.
// A child with an IPC channel (fork, cluster) lets it go, so that it ends.
constexpr const char* kChild =
    "const value = 41;\nconsole.log('child says', value + 1);\nif (process.send) process.disconnect();\n";

class InspectorHubTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t pid : FPids) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  void Write(const std::string& AName, const std::string& AText) { std::ofstream(FDir / AName) << AText; }

  // Starts node with the bootloader (unless ABoot is false), its own process group, stderr to a file.
  pid_t StartNode(const std::vector<std::string>& AArgs, bool ABoot = true) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("NODE_OPTIONS=", 0) != 0) env.push_back(*e);
    if (ABoot) {
      env.push_back("NODE_OPTIONS=" + TBootloader::NodeOptions(FBoot, ""));
      env.push_back(std::string(TBootloader::kReportVariable) + "=" + FHub.ReportPath());
      env.push_back(std::string(TBootloader::kHostPidVariable) + "=" + std::to_string(::getpid()));
    }
    std::vector<std::string> args{"node"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    const std::string err = FDir / "stderr.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 2);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      for (auto& e : env) envp.push_back(e.data());
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      ::execvpe("node", argv.data(), envp.data());
      ::_exit(127);
    }
    FPids.push_back(pid);
    return pid;
  }

  std::string Stderr() { return ReadWholeFile(FDir / "stderr.txt"); }

  // Exit status of APid once it ends, -1 after the deadline.
  int WaitExit(pid_t APid, uint32_t AMs = 15000) {
    int status = -1, result = -1;
    testing::WaitFor([&] { return ::waitpid(APid, &status, WNOHANG) == APid; }, AMs) ? result = status : result;
    return result;
  }

  static bool Created(const TReceived& R, const std::string& AUrlPart) {
    return R.Message.Method == "Target.targetCreated" &&
           R.Message.String("targetInfo.url").find(AUrlPart) != std::string::npos;
  }

  // Attaches, enables the debugger, sets a breakpoint on line 1 of AScriptRegex's file (when
  // given) and lets the target run.
  std::string Start(TCdpTestClient& AClient, const std::string& ATargetId, const std::string& AScriptRegex = "") {
    std::string session = AClient.Attach(ATargetId);
    AClient.SendToTarget(session, "Debugger.enable");
    if (!AScriptRegex.empty())
      AClient.SendToTarget(session, "Debugger.setBreakpointByUrl",
                           "{\"lineNumber\":1,\"urlRegex\":\"" + AScriptRegex + "\"}");
    AClient.SendToTarget(session, "Runtime.runIfWaitingForDebugger");
    return session;
  }

  static bool HitBreakpoint(const TReceived& R) {
    return R.Message.Method == "Debugger.paused" && R.Text.find("\"hitBreakpoints\":[\"") != std::string::npos;
  }

  TInspectorHub FHub;
  std::string FBoot = TBootloader::WriteNextTo(FHub.ReportPath());
  testing::TTempDir FDir;
  std::vector<pid_t> FPids;
};

// A breakpoint set before a child runs stops there: children by fork, by spawn of node, by spawn
// with an inspector switch on a port already taken (inherited flags must not fail), and a worker.
TEST_F(InspectorHubTest, BreakpointBindsBeforeTheFirstLineOfEveryChild) {
  const uint16_t busy = FreeLoopbackPort();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(busy);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, ::listen(holder, 1));
  struct TCase {
    const char* Name;
    std::string Main;
    const char* Between = "";  // a node process started in between (npm itself), let run as it waits
  } cases[] = {
      {"fork", "require('child_process').fork(__dirname + '/child.js');"},
      {"spawn", "require('child_process').spawn(process.execPath, [__dirname + '/child.js'], {stdio: 'inherit'});"},
      {"busy port", "require('child_process').spawn(process.execPath, ['--inspect-brk=127.0.0.1:" +
                        std::to_string(busy) + "', __dirname + '/child.js'], {stdio: 'inherit'});"},
      {"worker", "new (require('worker_threads').Worker)(__dirname + '/child.js');"},
      {"cluster", "const cluster = require('cluster'); cluster.setupPrimary({exec: __dirname + '/child.js'}); "
                  "cluster.fork();"},
      {"npm run", "require('child_process').spawn('npm', ['run', '--silent', 'child'], {cwd: __dirname, stdio: 'inherit'});",
       "npm"},
  };
  Write("child.js", kChild);
  Write("package.json", "{\"name\": \"hubtest\", \"scripts\": {\"child\": \"node child.js\"}}\n");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (*c.Between && FindProgramOnPath(c.Between).empty()) {
      std::cout << c.Between << " is not installed: case skipped\n";
      continue;
    }
    Write("main.js", c.Main);
    TCdpTestClient client(FHub.Port(), "/" + FHub.Token());
    client.WaitResponse(client.Send("Target.setDiscoverTargets", "{\"discover\":true}"));
    pid_t pid = StartNode({FDir / "main.js"});
    TReceived main = client.WaitFor([](const TReceived& R) { return Created(R, "main.js"); });
    Start(client, main.Message.String("targetInfo.targetId"));
    if (*c.Between) {
      const std::string between = c.Between;
      TReceived npm = client.WaitFor([&](const TReceived& R) { return Created(R, between); });
      Start(client, npm.Message.String("targetInfo.targetId"));
    }
    TReceived child = client.WaitFor([](const TReceived& R) { return Created(R, "child.js"); });
    const std::string childId = child.Message.String("targetInfo.targetId");
    std::string session = Start(client, childId, "child\\\\.js$");
    // A child given --inspect-brk keeps its break on the first line, before the breakpoint.
    TReceived paused = client.WaitFromTarget(session,
                                             [](const TReceived& R) { return R.Message.Method == "Debugger.paused"; });
    if (!HitBreakpoint(paused)) {
      client.SendToTarget(session, "Debugger.resume");
      paused = client.WaitFromTarget(session, HitBreakpoint);
    }
    EXPECT_NE(std::string::npos, paused.Text.find("\"lineNumber\":1")) << paused.Text;
    client.SendToTarget(session, "Debugger.resume");
    client.WaitFor([&](const TReceived& R) {
      return R.Message.Method == "Target.targetDestroyed" && R.Message.String("targetId") == childId;
    });
    // The script's end lets node exit instead of waiting for its debugger to go.
    EXPECT_EQ(0, WaitExit(pid));
    EXPECT_FALSE(client.Closed());
    FPids.clear();
  }
  // The busy-port child's inspector failed as node reports it, and the child was debugged all the same.
  EXPECT_NE(std::string::npos, Stderr().find("Starting inspector on 127.0.0.1:" + std::to_string(busy) + " failed"));
  ::close(holder);
}

// A restart: the old process is destroyed and the new one created on the same connection, and a
// start the front end asks for before its breakpoints are set is held until they are.
TEST_F(InspectorHubTest, RestartKeepsTheConnectionAndHoldsTheStartForBreakpoints) {
  Write("child.js", kChild);
  TCdpTestClient client(FHub.Port(), "/" + FHub.Token());
  client.WaitResponse(client.Send("Target.setDiscoverTargets", "{\"discover\":true}"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    pid_t pid = StartNode({FDir / "child.js"});
    TReceived created = client.WaitFor([](const TReceived& R) { return Created(R, "child.js"); });
    const std::string id = created.Message.String("targetInfo.targetId");
    std::string session = client.Attach(id);
    const int64_t enable = client.SendToTarget(session, "Debugger.enable");
    client.SendToTarget(session, "Runtime.runIfWaitingForDebugger");
    // As the front end does: breakpoints go out once the debugger is enabled.
    client.WaitFromTarget(session, [&](const TReceived& R) { return R.Message.Id == enable; });
    client.SendToTarget(session, "Debugger.setBreakpointByUrl", "{\"lineNumber\":1,\"urlRegex\":\"child\\\\.js$\"}");
    client.WaitFromTarget(session, HitBreakpoint);
    client.SendToTarget(session, "Debugger.resume");
    client.WaitFor([&](const TReceived& R) {
      return R.Message.Method == "Target.targetDestroyed" && R.Message.String("targetId") == id;
    });
    EXPECT_EQ(0, WaitExit(pid));
    FPids.clear();
  }
  const int64_t list = client.Send("Target.getTargets");
  EXPECT_NE(std::string::npos, client.WaitResponse(list).Text.find("\"targetInfos\":[]"));
  auto targets = FHub.Targets();
  ASSERT_EQ(2u, targets.size());
  EXPECT_EQ(TTargetState::tsEnded, targets[0].State);
}

// Another program listening on [::1] at node's port never gets the session: the hub connects to
// 127.0.0.1 even when given "localhost".
TEST_F(InspectorHubTest, SquatterOnIpv6LoopbackNeverGetsTheSession) {
  const uint16_t port = FreeLoopbackPort();
  int squatter = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  int one = 1;
  ::setsockopt(squatter, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) GTEST_SKIP() << "no [::1] here";
  ASSERT_EQ(0, ::listen(squatter, 4));
  StartNode({"--inspect=127.0.0.1:" + std::to_string(port), "-e", "setInterval(() => {}, 1000)"}, false);
  std::smatch match;
  std::string err;
  const std::regex listening("ws://127\\.0\\.0\\.1:[0-9]+/([0-9a-f-]+)");
  ASSERT_TRUE(testing::WaitFor([&] { return std::regex_search(err = Stderr(), match, listening); }));
  const std::string id = match[1];
  TCdpTestClient client(FHub.Port(), "/" + FHub.Token());
  client.WaitResponse(client.Send("Target.setDiscoverTargets", "{\"discover\":true}"));
  FHub.AddProcess("ws://localhost:" + std::to_string(port) + "/" + id, FPids[0], 0, "", false);
  client.WaitEvent("Target.targetCreated");
  std::string session = client.Attach(id);
  const int64_t eval = client.SendToTarget(session, "Runtime.evaluate", "{\"expression\":\"1+1\"}");
  TReceived answer = client.WaitFromTarget(session, [&](const TReceived& R) { return R.Message.Id == eval; });
  EXPECT_NE(std::string::npos, answer.Text.find("\"value\":2")) << answer.Text;
  EXPECT_LT(::accept(squatter, nullptr, nullptr), 0);
  ::close(squatter);
}

TEST_F(InspectorHubTest, OnlyTheTokenPathIsServed) {
  for (const std::string& path :
       std::vector<std::string>{"/", "/wrong", "/" + FHub.Token() + "x", "/" + FHub.Token().substr(1), "/json"})
    EXPECT_THROW(TCdpTestClient(FHub.Port(), path), std::runtime_error) << path;
  TCdpTestClient client(FHub.Port(), "/" + FHub.Token());
  EXPECT_TRUE(client.WaitResponse(client.Send("Target.setRemoteLocations", "{\"locations\":[]}")).Message.IsResponse);
  EXPECT_EQ(32u, FHub.Token().size());
  EXPECT_EQ("devtools://devtools/bundled/node_app.html?ws=127.0.0.1:" + std::to_string(FHub.Port()) + "/" +
                FHub.Token(),
            FHub.FrontEndUrl());
}

TEST(InspectorParsers, InspectorAddresses) {
  struct {
    const char* Text;
    const char* Url;  // nullptr: refused
  } cases[] = {
      {"ws://127.0.0.1:9229/0f2c-aa", "ws://127.0.0.1:9229/0f2c-aa"},
      {"localhost:9229/abc", "ws://127.0.0.1:9229/abc"},
      {"devtools://devtools/bundled/js_app.html?experiments=true&ws=127.0.0.1:5678/x1", "ws://127.0.0.1:5678/x1"},
      {"ws://[::1]:9229/abc", nullptr},
      {"ws://10.0.0.1:9229/abc", nullptr},
      {"ws://127.0.0.1:0/abc", nullptr},
      {"ws://127.0.0.1:70000/abc", nullptr},
      {"ws://127.0.0.1:9229/a?b", nullptr},
      {"ws://127.0.0.1:9229", nullptr},
      {"devtools://devtools/bundled/js_app.html?experiments=true", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    if (c.Url)
      EXPECT_EQ(c.Url, ParseInspectorAddress(c.Text).WebSocketUrl()) << c.Text;
    else
      EXPECT_THROW(ParseInspectorAddress(c.Text), ECdpError) << c.Text;
  }
}

TEST(InspectorParsers, MessagesAndReports) {
  TCdpMessage m = ParseCdpMessage(
      R"({"method":"NodeWorker.attachedToWorker","params":{"sessionId":"s1","workerInfo":{"workerId":"7","title":"w"},"waitingForDebugger":true}})");
  EXPECT_EQ("s1", m.String("sessionId"));
  EXPECT_EQ("7", m.String("workerInfo.workerId"));
  EXPECT_TRUE(m.Bool("waitingForDebugger"));
  EXPECT_TRUE(ParseCdpMessage(R"({"id":3,"result":{}})").IsResponse);
  for (const char* bad : {"", "[]", "{", R"({"id":"x","method":"a"})", R"({"params":{}})", R"({"result":{}})",
                          R"({"id":1,"method":"a","result":{}})", R"({"id":1,"method":5})"})
    EXPECT_THROW(ParseCdpMessage(bad), ECdpError) << bad;
  EXPECT_THROW(ParseCdpMessage(std::string(TCdpMessage::kMaxMessage + 1, ' ')), ECdpError);

  TBootReport r =
      ParseBootReport(R"({"pid":12,"ppid":3,"url":"ws://127.0.0.1:4000/ab","script":"/t/a.js","waiting":true})");
  EXPECT_EQ(12, r.Pid);
  EXPECT_EQ(3, r.ParentPid);
  EXPECT_EQ(4000, r.Address.Port);
  EXPECT_TRUE(r.Waiting);
  EXPECT_EQ(-1, r.ExitCode);
  EXPECT_EQ(3, ParseBootReport(R"({"pid":12,"exit":3})").ExitCode);  // the exit report needs no address
  for (const char* bad : {R"({"ppid":3,"url":"ws://127.0.0.1:4000/ab"})", R"({"pid":1})", R"({"pid":1,"exit":-2})",
                          R"({"pid":1,"exit":"3"})",
                          R"({"pid":-1,"url":"ws://127.0.0.1:4000/ab"})", R"({"pid":1,"url":"ws://0.0.0.0:4000/ab"})",
                          R"({"pid":1,"url":"ws://127.0.0.1:4000/ab","waiting":"yes"})", "not json"})
    EXPECT_THROW(ParseBootReport(bad), ECdpError) << bad;
  EXPECT_THROW(ParseBootReport(std::string(TCdpMessage::kMaxReportLine + 1, ' ')), ECdpError);
}

TEST(Bootloader, UsersNodeOptionsComeAfterOurs) {
  EXPECT_EQ("--require \"/a b/boot.js\" --max-old-space-size=100",
            TBootloader::NodeOptions("/a b/boot.js", "--max-old-space-size=100"));
  EXPECT_EQ("--require \"/q\\\"/boot.js\"", TBootloader::NodeOptions("/q\"/boot.js", ""));
}

}  // namespace
}  // namespace vexor
