// tarnwick --attach with a real, already running node: by its pid (it is asked to open its
// inspector), by its inspector's address, through the hub and with --single-target; ending
// tarnwick leaves the process running with its inspector session closed; bad targets are refused
// with their reason.
#include "common/ProgramFixture.h"
#include "common/InspectorSessions.h"

namespace vexor {
namespace {

using namespace vexor::testing;

class AttachProgramTest : public TProgramFixture {
 protected:
  void TearDown() override {
    for (pid_t pid : FOthers) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    TProgramFixture::TearDown();
  }

  // Starts a program of the test's (node running a loop, or another), its output and errors
  // into AName's file.
  pid_t StartOther(std::vector<std::string> AArgs, const std::string& AName) {
    std::vector<char*> argv;
    for (auto& a : AArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = FDir / AName;
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    FOthers.push_back(pid);
    return pid;
  }
  // A node process of the test's that runs until it is killed; ANodeOptions before the script.
  pid_t StartNode(std::vector<std::string> ANodeOptions = {}) {
    const std::string script = Write("loop.js", "console.log('looping');\nsetInterval(() => {}, 1000);\n");
    ANodeOptions.insert(ANodeOptions.begin(), "node");
    ANodeOptions.push_back(script);
    const pid_t pid = StartOther(ANodeOptions, "node.txt");
    EXPECT_TRUE(WaitFor([&] { return NodeOutput().find("looping") != std::string::npos; }, 30000));
    return pid;
  }
  std::string NodeOutput() const { return ReadWholeFile(FDir / "node.txt"); }
  static int Count(const std::string& AText, const std::string& APart) {
    int n = 0;
    for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++n;
    return n;
  }
  static bool Alive(pid_t APid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(APid) + "/stat");
    return !stat.empty() && stat.find(") Z ") == std::string::npos;
  }

  std::vector<pid_t> FOthers;
};

TEST_F(AttachProgramTest, ByPidTheProcessOpensItsInspectorJoinsTheHubAndSigintLeavesItRunning) {
  // Its inspector port named as users do when node's default 9229 may be taken on this machine.
  const uint16_t port = FreeLoopbackPort();
  const pid_t node = StartNode({"--inspect-port=" + std::to_string(port)});
  Start({"--headless", "--attach", std::to_string(node)}, {});
  ASSERT_TRUE(WaitOutput("DevTools: devtools://devtools/bundled/node_app.html?ws=127.0.0.1:")) << NodeOutput();
  ASSERT_TRUE(WaitOutput("tarnwick: attached to process " + std::to_string(node)));
  // node opened its inspector on its port, and the hub's session is in.
  ASSERT_TRUE(WaitFor([&] { return NodeOutput().find("Debugger attached.") != std::string::npos; }));
  EXPECT_NE(NodeOutput().find("Debugger listening on ws://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos)
      << NodeOutput();
  EXPECT_EQ(SessionsOn(node, port), 1);

  ASSERT_EQ(::kill(FPid, SIGINT), 0);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_NE(Output().find("detached from process " + std::to_string(node) + "; it goes on running"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return SessionsOn(node, port) == 0; })) << "the inspector session stays open";
  EXPECT_TRUE(Alive(node));

  // Attached again (its inspector is open now): the same, and the end of the process ends tarnwick.
  Start({"--headless", "--attach", std::to_string(node)}, {});
  ASSERT_TRUE(WaitOutput("tarnwick: attached to process"));
  ASSERT_TRUE(WaitFor([&] { return Count(NodeOutput(), "Debugger attached.") == 2; }));
  ::kill(node, SIGKILL);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_NE(Output().find("process " + std::to_string(node) + " has ended"), std::string::npos);
}

TEST_F(AttachProgramTest, ByAddressOnLoopbackWithTheHubOrNodesOwnDevToolsAddress) {
  const uint16_t port = FreeLoopbackPort();
  const pid_t node = StartNode({"--inspect=127.0.0.1:" + std::to_string(port)});
  const std::string where = std::to_string(port);

  // --single-target: node's own address, as node gives it.
  Start({"--headless", "--single-target", "--attach", "localhost:" + where}, {});
  ASSERT_TRUE(WaitOutput("DevTools: devtools://devtools/bundled/js_app.html?"));
  EXPECT_NE(Output().find("ws=127.0.0.1:" + where + "/"), std::string::npos) << Output();
  // The process was found by its inspector's socket.
  EXPECT_NE(Output().find("attached to process " + std::to_string(node)), std::string::npos) << Output();
  ASSERT_EQ(::kill(FPid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);

  // [::1] is taken as 127.0.0.1, where node listens; the hub holds the session.
  Start({"--headless", "--attach", "[::1]:" + where}, {});
  ASSERT_TRUE(WaitOutput("DevTools: devtools://devtools/bundled/node_app.html?ws=127.0.0.1:"));
  ASSERT_TRUE(WaitFor([&] { return SessionsOn(node, port) == 1; }));
  ASSERT_EQ(::kill(FPid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_TRUE(WaitFor([&] { return SessionsOn(node, port) == 0; })) << "the inspector session stays open";
  EXPECT_TRUE(Alive(node));
}

TEST_F(AttachProgramTest, WhatCannotBeAttachedToIsSaidWithStatus1AndNothingIsSignalled) {
  const pid_t other = StartOther({"sleep", "600"}, "sleep.txt");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string free = std::to_string(FreeLoopbackPort());
  // A process of another user: init for a user, a process given up to nobody for root.
  pid_t foreign = 1;
  if (::geteuid() == 0) {
    foreign = StartOther({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "600"}, "nobody.txt");
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile("/proc/" + std::to_string(foreign) + "/comm") == "sleep\n"; }));
  }
  // A node whose inspector port another node holds: the holder is never taken for it.
  const std::string held = std::to_string(FreeLoopbackPort());
  const std::string script = Write("idle.js", "setInterval(() => {}, 1000);\n");
  const pid_t holder = StartOther({"node", "--inspect=127.0.0.1:" + held, script}, "holder.txt");
  const pid_t blocked = StartOther({"node", "--inspect-port=" + held, script}, "blocked.txt");
  ASSERT_TRUE(WaitFor([&] {
    return ReadWholeFile(FDir / "holder.txt").find("Debugger listening") != std::string::npos;
  }));
  struct TCase {
    std::string Target, Message;
  } cases[] = {
      {std::to_string(gone), "tarnwick: no process " + std::to_string(gone) + "\n"},
      {std::to_string(other), "tarnwick: process " + std::to_string(other) + " is not a Node.js process\n"},
      {std::to_string(foreign), "tarnwick: process " + std::to_string(foreign) + " belongs to another user\n"},
      {"192.168.1.20:9229", "tarnwick: --attach: '192.168.1.20' is not this computer"},
      {"127.0.0.1:" + free, "tarnwick: no Node.js inspector answers on 127.0.0.1:" + free + " ("},
      {std::to_string(blocked), "tarnwick: process " + std::to_string(blocked) +
                                    " cannot open its inspector: its port " + held + " is held by process " +
                                    std::to_string(holder)},
      {"app.js", "tarnwick: --attach: 'app.js' is neither a process id nor HOST:PORT"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    Start({"--headless", "--attach", c.Target}, {});
    EXPECT_EQ(WaitExit(), 1);
    EXPECT_NE(Output().find(c.Message), std::string::npos) << Output();
    EXPECT_EQ(Output().find("DevTools:"), std::string::npos);
  }
  // SIGUSR1 would have ended it.
  EXPECT_TRUE(Alive(other));
  EXPECT_TRUE(Alive(foreign));
  EXPECT_TRUE(Alive(blocked));
  EXPECT_EQ(ReadWholeFile(FDir / "holder.txt").find("Debugger attached."), std::string::npos);
}

}  // namespace
}  // namespace vexor
