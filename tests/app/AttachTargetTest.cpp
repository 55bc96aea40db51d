// What --attach reads: its value, a node command line, the kernel's socket tables and an
// inspector's target list; and the checks on the process it names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/AttachTarget.h"
#include "app/TarnwickOptions.h"
#include "packets/json/PacketConversions.h"
#include "platform/Exceptions.h"
#include "platform/ProcFiles.h"

namespace vexor {
namespace {

TEST(AttachRequestTest, PidsAndLoopbackAddressesAreReadOthersRefusedWithTheReason) {
  struct TCase {
    const char* Text;
    int64_t Pid;
    uint16_t Port;
    const char* Error;  // part of the message; nullptr when accepted
  };
  const TCase cases[] = {
      {"4242", 4242, 0, nullptr},
      {"127.0.0.1:9229", 0, 9229, nullptr},
      {"LocalHost:9230", 0, 9230, nullptr},
      {"[::1]:9231", 0, 9231, nullptr},
      {"0", 0, 0, "neither a process id nor HOST:PORT"},
      {"-5", 0, 0, "neither a process id nor HOST:PORT"},
      {"12ab", 0, 0, "neither a process id nor HOST:PORT"},
      {"99999999999", 0, 0, "neither a process id nor HOST:PORT"},
      {"example.com:9229", 0, 0, "'example.com' is not this computer"},
      {"10.0.0.1:9229", 0, 0, "'10.0.0.1' is not this computer"},
      {"[::2]:9229", 0, 0, "'::2' is not this computer"},
      {":9229", 0, 0, "'' is not this computer"},
      {"[::1]9229", 0, 0, "is not [HOST]:PORT"},
      {"127.0.0.1:0", 0, 0, "'0' is not a port number"},
      {"127.0.0.1:65536", 0, 0, "'65536' is not a port number"},
      {"localhost:", 0, 0, "'' is not a port number"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    if (!c.Error) {
      const TAttachRequest request = ParseAttachRequest(c.Text);
      EXPECT_EQ(request.Pid, c.Pid);
      EXPECT_EQ(request.Port, c.Port);
      continue;
    }
    try {
      ParseAttachRequest(c.Text);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
    }
  }
}

TEST(AttachRequestTest, TheCommandLineTakesAttachAloneWithoutAScriptOrProgram) {
  const auto parsed = ParseTarnwickOptions({"tarnwick", "--headless", "--attach=127.0.0.1:9229"});
  ASSERT_TRUE(parsed.Options) << parsed.Error;
  EXPECT_EQ(parsed.Options->Attach, "127.0.0.1:9229");
  EXPECT_EQ(ParseTarnwickOptions({"tarnwick", "--attach"}).Error, "--attach needs a process id or HOST:PORT");
  EXPECT_EQ(ParseTarnwickOptions({"tarnwick", "--attach="}).Error, "--attach: the process id or HOST:PORT is empty");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"tarnwick", "--attach", "42", "app.js"},
                                               std::vector<std::string>{"tarnwick", "--attach", "42", "--", "npm"}})
    EXPECT_EQ(ParseTarnwickOptions(args).Error, "--attach debugs a running process: it takes no script or program");
}

TEST(AttachRequestTest, TheInspectorPortOfANodeCommandLine) {
  using namespace std::string_literals;
  EXPECT_EQ(InspectorPortFromCommandLine("node\0app.js\0"s), 9229);
  EXPECT_EQ(InspectorPortFromCommandLine("node\0--inspect-port=7000\0app.js\0"s), 7000);
  EXPECT_EQ(InspectorPortFromCommandLine("node\0--inspect=127.0.0.1:7001\0app.js\0"s), 7001);
  EXPECT_EQ(InspectorPortFromCommandLine("node\0--inspect-brk=7002\0app.js\0"s), 7002);
  // Port 0 (a port of the kernel's choice), a malformed one, and the script's own arguments
  // leave the default.
  EXPECT_EQ(InspectorPortFromCommandLine("node\0--inspect=0\0app.js\0"s), 9229);
  EXPECT_EQ(InspectorPortFromCommandLine("node\0--inspect=[::1]:x\0"s), 9229);
  EXPECT_EQ(InspectorPortFromCommandLine("node\0--\0--inspect-port=7003\0"s), 9229);
}

TEST(TcpSocketsTest, RowsOfBothTablesAndWhichAreReachedOn127001) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:240D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0 100 0 0 10 0\n"
      "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 222 1 0 100 0 0 10 0\n"
      "   2: 0100007F:240D 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  1000        0 333 1 0 20 4 30 10 -1\n"
      "   3: 0200A8C0:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 444 1 0 100 0 0 10 0\n"
      "   4: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 555\n"
      "   5: truncated row\n";
  const std::vector<TTcpSocket> rows = TcpSockets(tcp);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].LocalPort, 9229);
  EXPECT_EQ(rows[0].State, kTcpListen);
  EXPECT_EQ(rows[0].Inode, "111");
  EXPECT_EQ(rows[2].State, kTcpEstablished);
  EXPECT_TRUE(rows[0].ReachedOnIpv4Loopback());
  EXPECT_TRUE(rows[1].ReachedOnIpv4Loopback());   // 0.0.0.0
  EXPECT_FALSE(rows[3].ReachedOnIpv4Loopback());  // 192.168.0.2
  EXPECT_EQ(ListeningSocketInodes(tcp, 9229), std::set<std::string>{"111"});

  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:2406 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 666 1 0\n"
      "   1: 00000000000000000000000001000000:2407 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 777 1 0\n"
      "   2: 0000000000000000FFFF00000100007F:2408 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 888 1 0\n";
  const std::vector<TTcpSocket> rows6 = TcpSockets(tcp6);
  ASSERT_EQ(rows6.size(), 3u);
  EXPECT_TRUE(rows6[0].ReachedOnIpv4Loopback());   // [::], dual stack
  EXPECT_FALSE(rows6[1].ReachedOnIpv4Loopback());  // [::1] only: not where the hub connects
  EXPECT_TRUE(rows6[2].ReachedOnIpv4Loopback());   // ::ffff:127.0.0.1
}

TEST(SelectAttachTargetTest, OnlyANodeTargetOfThisInspectorWithItsOwnDevToolsAddress) {
  InitPacketConversions();
  auto list = [](const std::string& AJson) { return TPacketConversions::PacketFromJSON(AJson); };
  const std::string good =
      R"({"id":"abc","title":"/srv/app.js","type":"node","webSocketDebuggerUrl":"ws://127.0.0.1:9229/abc",)"
      R"("devtoolsFrontendUrl":"devtools://devtools/bundled/js_app.html?experiments=true&v8only=true&ws=127.0.0.1:9229/abc"})";
  const TAttachedTarget target = SelectAttachTarget(list("[" + good + "]"), 9229);
  EXPECT_EQ(target.WebSocketUrl, "ws://127.0.0.1:9229/abc");
  EXPECT_EQ(target.Title, "/srv/app.js");
  EXPECT_EQ(target.Port, 9229);
  EXPECT_NE(target.FrontEndUrl.find("js_app.html"), std::string::npos);

  // Targets another inspector's, or elsewhere, or pointing the front end elsewhere are passed
  // over; the good one after them is taken.
  const std::string others =
      R"({"id":"x","webSocketDebuggerUrl":"ws://127.0.0.1:9300/x","devtoolsFrontendUrl":"devtools://devtools/bundled/js_app.html?ws=127.0.0.1:9300/x"},)"
      R"({"id":"y","webSocketDebuggerUrl":"ws://10.0.0.1:9229/y","devtoolsFrontendUrl":"devtools://devtools/bundled/js_app.html?ws=10.0.0.1:9229/y"},)"
      R"({"id":"z","webSocketDebuggerUrl":"ws://127.0.0.1:9229/z","devtoolsFrontendUrl":"https://evil.example/?ws=127.0.0.1:9229/z"},)"
      R"("not an object",)";
  EXPECT_EQ(SelectAttachTarget(list("[" + others + good + "]"), 9229).WebSocketUrl, "ws://127.0.0.1:9229/abc");
  for (const std::string& bad :
       {"[" + others.substr(0, others.size() - 1) + "]", std::string("[]"), std::string(R"({"not":"a list"})")}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(SelectAttachTarget(list(bad), 9229), Exception);
  }
  EXPECT_THROW(SelectAttachTarget(nullptr, 9229), Exception);
}

TEST(CheckAttachProcessTest, NoProcessAndNotNodeAreSaid) {
  EXPECT_EQ(CheckAttachProcess(0), "no process 0");
  // A pid just ended and reaped is free.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  EXPECT_EQ(CheckAttachProcess(gone), "no process " + std::to_string(gone));
  // This test program is no node (and would be ended by SIGUSR1 if it were sent one).
  EXPECT_EQ(CheckAttachProcess(::getpid()), "process " + std::to_string(::getpid()) + " is not a Node.js process");
}

}  // namespace
}  // namespace vexor
