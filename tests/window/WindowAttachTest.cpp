// The window attached to a node that was already running (--attach PID): the hub's front end
// shows it, and Stop detaches, closing the inspector session and leaving the process running.
// Offscreen, with a real node and a real Qt WebEngine page.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "common/FreePort.h"
#include "common/ProcessScan.h"
#include "common/TempDir.h"
#include "common/InspectorSessions.h"
#include "window/WindowTestHelpers.h"
#include "window/WindowTestMain.h"

namespace vexor {
namespace {

using namespace vexor::testing;

class WindowAttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string script = FDir / "server loop.js";
    std::ofstream(script) << "console.log('looping');\nsetInterval(() => {}, 1000);\n";
    FLog = FDir / "node.txt";
    FPort = FreeLoopbackPort();
    std::string node = "node", port = "--inspect-port=" + std::to_string(FPort), path = script;
    char* argv[] = {node.data(), port.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, FLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ASSERT_EQ(::posix_spawnp(&FNode, "node", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(WaitIdle([&] { return ReadWholeFile(FLog).find("looping") != std::string::npos; }));
  }
  void TearDown() override {
    ::kill(FNode, SIGKILL);
    ::waitpid(FNode, nullptr, 0);
  }

  TTempDir FDir;
  std::string FLog;
  uint16_t FPort = 0;
  pid_t FNode = -1;
};

TEST_F(WindowAttachTest, TheHubShowsTheRunningProcessAndStopLeavesItRunning) {
  TTarnwickOptions options;
  options.Attach = std::to_string(FNode);
  TMainForm form(options);
  form.show();
  ASSERT_TRUE(WaitIdle([&] { return form.Attached(); })) << ReadWholeFile(FLog);
  EXPECT_TRUE(form.DebuggerAddress().startsWith("devtools://devtools/bundled/node_app.html?ws=127.0.0.1:"))
      << form.DebuggerAddress().toStdString();
  EXPECT_FALSE(form.ShowsStartPage());
  ASSERT_TRUE(WaitIdle([&] { return ReadWholeFile(FLog).find("Debugger attached.") != std::string::npos; }));
  EXPECT_EQ(SessionsOn(FNode, FPort), 1);
  // The front end found the process through the hub and attached to it.
  ASSERT_NE(form.Hub(), nullptr);
  EXPECT_TRUE(WaitIdle([&] {
    for (const TTargetInfo& target : form.Hub()->Targets())
      if (target.Pid == FNode && target.Type == "node" && target.Attached && target.State != TTargetState::tsEnded)
        return true;
    return false;
  }));
  EXPECT_TRUE(WaitIdle([&] { return form.StopAction()->isEnabled(); }));
  SaveScreenshot(form, "window-attached");

  form.StopAction()->trigger();
  EXPECT_FALSE(form.Attached());
  EXPECT_TRUE(form.ShowsStartPage());
  EXPECT_TRUE(WaitIdle([&] { return SessionsOn(FNode, FPort) == 0; })) << "the inspector session stays open";
  EXPECT_EQ(::kill(FNode, 0), 0);
  EXPECT_EQ(::waitpid(FNode, nullptr, WNOHANG), 0) << "node ended";
  EXPECT_TRUE(WaitIdle([&] { return !form.StopAction()->isEnabled(); }));
}

TEST_F(WindowAttachTest, AProcessThatCannotBeAttachedToIsSaidInTheBar) {
  TTarnwickOptions options;
  options.Attach = "example.com:9229";
  TMainForm form(options);
  form.show();
  ASSERT_TRUE(WaitIdle([&] { return form.FailureBar()->isVisible(); }));
  EXPECT_FALSE(form.Attached());
  EXPECT_TRUE(form.ShowsStartPage());
}

}  // namespace
}  // namespace vexor

int main(int argc, char** argv) { return vexor::testing::RunWindowTests(argc, argv); }
