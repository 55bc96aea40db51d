#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/CommandLine.h"
#include "platform/MainThread.h"
#include "common/ServiceWait.h"
#include "app/Services.h"
#include "common/TempDir.h"
#include "platform/Ticks.h"
#include "diagnostics/MessageLog.h"
#include "nodejs/NodeJsRequester.h"

namespace vexor {
namespace {

using testing::WaitFor;
using TRequester = TCustomAsyncRequester::TOwned<TBasicNodeJsRequester>;

bool NodeAvailable() { return !FindProgramOnPath("node").empty(); }

int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}


// Names of this process's threads, as the kernel keeps them (15 bytes).
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string n;
    std::getline(in, n);
    names.insert(n);
  }
  if (d) ::closedir(d);
  return names;
}

class NodeJsRequesterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NodeAvailable()) GTEST_SKIP() << "node is not installed";
    MessagesList()->Clear();
  }
  std::string Script(const std::string& AFolder, const std::string& ABody) {
    std::string folder = FDir / AFolder;
    std::filesystem::create_directories(folder);
    std::string path = folder + "/script.js";
    std::ofstream(path) << ABody;
    return path;
  }
  // Starts a requester whose OnDebugger records every address it is told.
  TRequester Start(const std::string& AScript, int APort, int32_t AWatchdog = 0, const std::string& ANode = "node") {
    auto r = TCustomAsyncRequester::New<TBasicNodeJsRequester>(nullptr, AScript, APort, AWatchdog, ANode);
    r->SetStopOnStart(true);
    r->SetOnDebugger([this](TBasicNodeJsRequester* ASender) { FUrls.push_back(ASender->DebuggerUrl()); });
    r->Run();
    return r;
  }
  testing::TTempDir FDir;
  std::vector<std::string> FUrls;
};

TEST_F(NodeJsRequesterTest, AddressFiresOncePerDistinctAddressAndAgainAfterARestart) {
  int port = FreePort();
  auto r = Start(Script("with blank/in folder", "setInterval(() => {}, 1000);\n"), port);
  ASSERT_TRUE(WaitFor([&] { return FUrls.size() == 1; })) << "no DevTools address";
  EXPECT_EQ(FUrls[0].rfind("devtools://devtools/bundled/js_app.html?", 0), 0u) << FUrls[0];
  EXPECT_NE(FUrls[0].find("ws=localhost:" + std::to_string(port) + "/"), std::string::npos) << FUrls[0];
  // Several more polls report the same address: no second event.
  WaitFor([] { return false; }, 1000);
  EXPECT_EQ(FUrls.size(), 1u);
  EXPECT_TRUE(r->IsActive());

  r->SetAutoRestartMinTime(0);
  r->Close();  // the child ends; auto-restart starts a new one with a new target id
  ASSERT_TRUE(WaitFor([&] { return FUrls.size() == 2; })) << "no address after the restart";
  EXPECT_NE(FUrls[1], FUrls[0]);
  EXPECT_EQ(r->DebuggerUrl(), FUrls[1]);
}

TEST_F(NodeJsRequesterTest, OnlyASingleTargetIsReported) {
  int port = FreePort();
  auto two = Start(FDir / "two-targets.js", port, 0, TW_FAKE_NODE);
  WaitFor([] { return false; }, 1500);
  EXPECT_TRUE(FUrls.empty());
  two.reset();
  auto one = Start(FDir / "one-target.js", FreePort(), 0, TW_FAKE_NODE);
  ASSERT_TRUE(WaitFor([&] { return FUrls.size() == 1; }));
  EXPECT_NE(FUrls[0].find("/t0"), std::string::npos);
}

TEST_F(NodeJsRequesterTest, TheTargetOurChildAnnouncedIsReportedAmongSeveral) {
  auto r = Start(FDir / "two-targets-announce.js", FreePort(), 0, TW_FAKE_NODE);
  ASSERT_TRUE(WaitFor([&] { return FUrls.size() == 1; }));
  EXPECT_NE(FUrls[0].find("/t1"), std::string::npos) << FUrls[0];
}

// Another program's inspector holds the port: its target is never announced as ours, and the
// failure is reported with the port.
TEST_F(NodeJsRequesterTest, AForeignInspectorOnThePortIsNeverAnnounced) {
  int port = FreePort();
  TChildProcessController foreign("node", "--inspect=127.0.0.1:" + std::to_string(port) +
                                              " -e \"setInterval(() => {}, 1000)\"");
  foreign.SetKillProcessOnParentTerminated(0);
  TDebuggerClient probe(port);
  ASSERT_TRUE(WaitFor([&] { return probe.GetSettings() != nullptr; })) << "the foreign inspector did not come up";

  std::atomic<int> failedPort{0};
  std::string failedLine;
  std::mutex lock;
  auto r = TCustomAsyncRequester::New<TBasicNodeJsRequester>(nullptr, Script("mine", "setInterval(() => {}, 1000);"),
                                                             port, 0, "node");
  r->SetStopOnStart(true);
  r->SetOnDebugger([this](TBasicNodeJsRequester* ASender) { FUrls.push_back(ASender->DebuggerUrl()); });
  r->SetOnInspectorFailed([&](int32_t APort, const std::string& ALine) {
    std::lock_guard<std::mutex> guard(lock);
    failedLine = ALine;
    failedPort = APort;
  });
  r->Run();
  ASSERT_TRUE(WaitFor([&] { return failedPort.load() != 0; })) << "no inspector failure reported";
  EXPECT_EQ(failedPort.load(), port);
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_NE(failedLine.find(std::to_string(port)), std::string::npos) << failedLine;
  }
  WaitFor([] { return false; }, 1500);
  EXPECT_TRUE(FUrls.empty()) << FUrls.front();
  foreign.Close(true);
}

// A child the script forks inherits its inspector switch and fails on the same port: that failure
// (and any announcement after our child's own) is not ours, and the run's address still comes.
TEST_F(NodeJsRequesterTest, AChildsInspectorFailureIsNotOurs) {
  const std::string child = Script("child", "setTimeout(() => {}, 200);");
  auto r = TCustomAsyncRequester::New<TBasicNodeJsRequester>(nullptr,
                                                             Script("forks", "require('child_process').fork(" +
                                                                                 std::string("'") + child +
                                                                                 "'); setInterval(() => {}, 1000);"),
                                                             FreePort(), 0, "node");
  std::atomic<bool> failed{false};
  r->SetOnDebugger([this](TBasicNodeJsRequester* ASender) { FUrls.push_back(ASender->DebuggerUrl()); });
  r->SetOnInspectorFailed([&](int32_t, const std::string&) { failed = true; });
  r->Run();
  ASSERT_TRUE(WaitFor([&] { return FUrls.size() == 1; }));
  WaitFor([] { return false; }, 1000);
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(1u, FUrls.size());
}

TEST(NodeJsRequester, ReadsNodesAnnouncementsAndDescribesTheEnd) {
  EXPECT_EQ(TBasicNodeJsRequester::AnnouncedTargetId("Debugger listening on ws://127.0.0.1:5678/0f2c-11"), "0f2c-11");
  EXPECT_EQ(TBasicNodeJsRequester::AnnouncedTargetId("Debugger attached."), "");
  EXPECT_TRUE(
      TBasicNodeJsRequester::IsInspectorFailure("Starting inspector on 127.0.0.1:5678 failed: address already in use"));
  EXPECT_FALSE(TBasicNodeJsRequester::IsInspectorFailure("Starting inspector on 127.0.0.1:5678"));
  struct {
    TChildExit Exit;
    const char* Text;
  } cases[] = {
      {{3, cerExited, 30}, "the script ended with exit code 3; it starts again in 30 s"},
      {{0, cerExited, 0}, "the script ended with exit code 0; it starts again now"},
      {{1460, cerTerminated, 12}, "the script was ended with exit code 1460; it starts again in 12 s"},
      {{1460, cerWatchdog, -1},
       "the script was ended by the watchdog (silent too long on standard output) with exit code 1460; it is not "
       "started again"},
  };
  for (const auto& c : cases) EXPECT_EQ(TBasicNodeJsRequester::DescribeExit(c.Exit), c.Text);
}

TEST(NodeJsRequester, TellsWhichProcessListensOnAPort) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  EXPECT_FALSE(TBasicNodeJsRequester::ProcessListensOn(::getpid(), port));  // bound, not listening
  ASSERT_EQ(::listen(s, 1), 0);
  EXPECT_TRUE(TBasicNodeJsRequester::ProcessListensOn(::getpid(), port));
  EXPECT_FALSE(TBasicNodeJsRequester::ProcessListensOn(::getppid(), port));
  EXPECT_FALSE(TBasicNodeJsRequester::ProcessListensOn(0, port));
  ::close(s);
  EXPECT_FALSE(TBasicNodeJsRequester::ProcessListensOn(::getpid(), port));
}

TEST_F(NodeJsRequesterTest, WithoutAHandlerNothingIsStoredAndPollingGoesOn) {
  auto r = TCustomAsyncRequester::New<TBasicNodeJsRequester>(nullptr, Script("x", "setInterval(() => {}, 1000);"),
                                                             FreePort(), 0, "node");
  r->Run();
  ASSERT_TRUE(WaitFor([&] { return r->IsActive(); }));
  WaitFor([] { return false; }, 1000);
  EXPECT_EQ(r->DebuggerUrl(), "");
}

TEST_F(NodeJsRequesterTest, PortZeroStartsNoDiscovery) {
  size_t before = ThreadNames().count("Debugger Checke");
  auto r = Start(Script("p0", "console.log('ran'); setInterval(() => {}, 1000);"), 0);
  EXPECT_EQ(ThreadNames().count("Debugger Checke"), before);
  ASSERT_TRUE(WaitFor([&] { return r->IsActive(); }));
  auto withPort = Start(Script("p1", "setInterval(() => {}, 1000);"), FreePort());
  EXPECT_EQ(ThreadNames().count("Debugger Checke"), before + 1);
  WaitFor([] { return false; }, 600);
  // Only the requester with a port delivered anything.
  ASSERT_TRUE(WaitFor([&] { return FUrls.size() == 1; }));
}

TEST_F(NodeJsRequesterTest, WatchdogEndsASilentChildOnce) {
  auto r = Start(Script("silent", "console.error('only on stderr'); setInterval(() => {}, 1000);"), 0, 700);
  std::atomic<int> exits{0};
  std::atomic<int> reason{-1};
  r->SetOnChildExit([&](const TChildExit& AExit) {
    reason = AExit.Reason;
    ++exits;
  });
  ASSERT_TRUE(WaitFor([&] { return r->IsActive(); }));
  auto watchdogMessages = [] {
    int n = 0;
    for (const auto& item : MessagesList()->Items())
      n += item.Source() == "NodeJsRequester" && item.Msg() == "Process terminated by watchdog" &&
           item.Severity() == tmsError;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return watchdogMessages() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return !r->IsActive(); }));
  WaitFor([] { return false; }, 1500);
  EXPECT_EQ(watchdogMessages(), 1);
  EXPECT_FALSE(r->IsActive());  // no automatic restart after a watchdog end
  EXPECT_EQ(exits.load(), 1);   // the end is told, once
  EXPECT_EQ(reason.load(), cerWatchdog);
}

TEST(NodeJsRequester, QuotesScriptsWithBlanks) {
  struct Case {
    const char* Script;
    const char* Quoted;
  } cases[] = {
      {"/tmp/a b/app.js", "\"/tmp/a b/app.js\""},
      {"/tmp/ab/app.js", "/tmp/ab/app.js"},
      // Quotes are part of the name: escaped, never taken as grouping.
      {"\"/tmp/a b/app.js\"", "\"\\\"/tmp/a b/app.js\\\"\""},
      {"/tmp/dq\"x.js", "\"/tmp/dq\\\"x.js\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TBasicNodeJsRequester::QuoteScript(c.Script), c.Quoted);
}

TEST(NodeJsRequester, FiltersTheInspectorBanner) {
  struct Case {
    const char* Line;
    bool Dropped;
  } cases[] = {
      {"Debugger listening on ws://127.0.0.1:5678/abc", true},
      {"Debugger attached.", true},
      {"Debugger ending on ws://127.0.0.1:5678/abc", true},
      {"For help, see: https://nodejs.org/en/docs/inspector", true},
      {"For help see https://nodejs.org/en/docs/inspector", true},
      {"Warning: This is an experimental feature", true},
      {"To start debugging, open the following URL in Chrome:", true},
      {"    chrome-devtools://devtools/bundled/inspector.html?ws=x", true},
      {"Waiting for the debugger to disconnect...", false},
      {"Debuggers are fun", false},
      {"TypeError: x is not a function", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TBasicNodeJsRequester::IsInspectorBanner(c.Line), c.Dropped) << c.Line;
}

}  // namespace
}  // namespace vexor

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vexor::SetProcessArgs(argc, argv);
  vexor::StartTarnwickServices();
  int result = RUN_ALL_TESTS();
  vexor::StopTarnwickServices();
  return result;
}
