#include "app/HeadlessRunner.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/AppPaths.h"
#include "platform/MainThread.h"
#include "diagnostics/MessageLog.h"
#include "inspector/Bootloader.h"
#include "inspector/CdpMessage.h"
#include "inspector/InspectorHub.h"
#include "nodejs/NodeJsRequester.h"

namespace vexor {
namespace {

std::atomic<int> gStopSignal{0};

void OnStopSignal(int ASignal) { gStopSignal.store(ASignal); }

// One whole line per write, flushed at once, so the output interleaves by lines and a reader
// (a terminal, a pipe, a test) sees it without delay. Any thread.
void WriteLine(FILE* AStream, const std::string& ALine) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::fwrite(ALine.data(), 1, ALine.size(), AStream);
  std::fputc('\n', AStream);
  std::fflush(AStream);
}

// Forwards the script's output. Called on the requester's worker (output) and the main thread.
class TConsoleEvents : public TRefCntObject, public IChildProcessRequesterEvents {
 public:
  void OnOutput(const std::string& ALine) override { WriteLine(stdout, ALine); }
  void OnErrorOutput(const std::string& ALine) override { WriteLine(stderr, ALine); }
  void OnNotify(const std::string& AText) override { WriteLine(stdout, AText); }
  void OnTerminated() override {}
};

std::string AbsolutePath(const std::string& APath) {
  char resolved[PATH_MAX];
  if (::realpath(APath.c_str(), resolved)) return resolved;
  return APath;
}

// Forwards our standard input to the script until it ends, then ends the script's input.
// Its own thread; stops when asked (polling, so a terminal that never ends input does not hold
// the program).
class TInputForwarder {
 public:
  explicit TInputForwarder(TBasicNodeJsRequester* ARequester)
      : FRequester(ARequester), FThread([this] { Execute(); }) {}
  ~TInputForwarder() {
    FStop.store(true);
    FThread.join();
  }

 private:
  void Execute() {
    char buffer[65536];
    while (!FStop.load()) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int r = ::poll(&p, 1, 50);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p.revents & POLLNVAL)) break;
      if (r == 0) continue;
      // Started in the background of a terminal: reading would stop the whole program
      // (SIGTTIN); the input waits until the job is brought to the foreground.
      if (::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      FRequester->SendInput(std::string(buffer, static_cast<size_t>(n)));
    }
    if (!FStop.load()) FRequester->CloseInput();
  }

  TBasicNodeJsRequester* const FRequester;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace

int RunHeadless(const TTarnwickOptions& AOptions) {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  // A start that fails is logged by the requester; that message ends the run.
  std::atomic<bool> failed{false};
  std::string failure;
  std::mutex failureLock;
  TMessagesList* log = MessagesList();
  if (log)
    log->SetOnMessage([&](TMessagesList&, const TMessageItem& AItem) {
      if (AItem.Severity() != tmsException || AItem.Source() != TChildProcessRequester::kLogSource) return;
      std::lock_guard<std::mutex> guard(failureLock);
      if (failure.empty()) failure = AItem.Msg();
      failed.store(true);
    });

  // The script's folder becomes the current folder, as for a run started from the window.
  std::string script = AbsolutePath(AOptions.Script);
  std::string folder = ExtractFilePath(script);
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
    // Not fatal: node is given the full path.
  }

  int status = 0;
  {
    // One DevTools endpoint for every process of the run, unless the script's own is asked for.
    std::unique_ptr<TInspectorHub> hub;
    if (!AOptions.SingleTarget && AOptions.Port != 0) {
      THubOptions hubOptions;
      hubOptions.ReleaseWithoutFrontEnd = true;  // nobody may ever open DevTools here
      hub = std::make_unique<TInspectorHub>(hubOptions);
      TBootloader::Install(hub->ReportPath());
    }
    auto requester =
        TCustomAsyncRequester::New<TBasicNodeJsRequester>(TRef<IChildProcessRequesterEvents>::Adopt(new TConsoleEvents),
                                                          script, AOptions.Port, AOptions.WatchdogMs, AOptions.Node);
    requester->SetStopOnStart(AOptions.BreakOnLoad);
    requester->SetOnDebugger([&hub, script](TBasicNodeJsRequester* ASender) {
      if (!hub) return WriteLine(stdout, "DevTools: " + ASender->DebuggerUrl());
      try {
        hub->AddProcess(ASender->DebuggerUrl(), ASender->ChildProcessId(), ::getpid(), script, ASender->StopOnStart());
      } catch (const ECdpError& AError) {
        return WriteLine(stderr, "tarnwick: " + AError.Message());
      }
      WriteLine(stdout, "DevTools: " + hub->FrontEndUrl());
    });
    requester->SetOnChildExit([](const TChildExit& AExit) {
      std::string next = AExit.RestartInSeconds < 0 ? " (Ctrl+C ends tarnwick)" : " (Ctrl+C to stop)";
      WriteLine(stderr, "tarnwick: " + TBasicNodeJsRequester::DescribeExit(AExit) + next);
    });
    // Without its inspector the script would run undebugged (and unpaused): the run ends.
    requester->SetOnInspectorFailed([&](int32_t APort, const std::string&) {
      std::lock_guard<std::mutex> guard(failureLock);
      if (failure.empty())
        failure = "the inspector port " + std::to_string(APort) +
                  " is in use by another program; choose another port with --port N";
      failed.store(true);
    });
    requester->Run();
    {
      TInputForwarder input(requester.get());
      while (gStopSignal.load() == 0 && !failed.load()) CheckSynchronize(20);
    }
    if (failed.load()) {
      std::lock_guard<std::mutex> guard(failureLock);
      WriteLine(stderr, "tarnwick: " + failure);
      status = 1;
    }
  }  // the requester ends the child and its worker here
  if (log) log->SetOnMessage(nullptr);
  return status;
}

}  // namespace vexor
