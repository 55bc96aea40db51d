// The window debugging TypeScript, in both of its front ends (the inspector hub's Node entry page
// and, with --single-target, node's own address): a compiled project (tests/browserctl/maps, run
// from its dist/ folder) whose .ts sources lie outside the script's folder, and .ts/.mts/.cts
// scripts run through tsx and ts-node installed from the registry into temporary projects (skipped
// when npm cannot install them). What the front end knows is read from its own models.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QWebEnginePage>
#include <map>

#include "app/TarnwickOptions.h"
#include "browser/ChromiumEx.h"
#include "common/FreePort.h"
#include "common/TempDir.h"
#include "nodejs/TypeScriptRunner.h"
#include "window/MainForm.h"

namespace vexor {
namespace {

// Runs an async function body in the page (the front end's modules at hand) and waits for its
// value as JSON, or "error: ...".
const QString kModules = QStringLiteral(R"(
  const base = 'devtools://devtools/bundled/';
  const W = (await import(base + 'models/workspace/workspace.js')).Workspace.WorkspaceImpl.instance();
  const B = await import(base + 'models/bindings/bindings.js');
  const SDK = await import(base + 'core/sdk/sdk.js');
  const Common = await import(base + 'core/common/common.js');
  const sleep = ms => new Promise(f => setTimeout(f, ms));
  const models = () => SDK.TargetManager.TargetManager.instance().models(SDK.DebuggerModel.DebuggerModel);
  const paused = () => models().find(m => m.isPaused());
  // Where the paused model stands, as the front end maps it: "<file>:<line>" (the map may still load).
  const pausedAt = async () => {
    for (let i = 0; i < 400 && !paused(); ++i) await sleep(50);
    const dm = paused();
    if (!dm) return 'not paused';
    const frame = dm.debuggerPausedDetails().callFrames[0];
    for (let i = 0; ; ++i) {
      const at = await B.DebuggerWorkspaceBinding.DebuggerWorkspaceBinding.instance().rawLocationToUILocation(frame.location());
      // A map whose source has the script's own address names it "<address>? [sm]".
      const url = at && at.uiSourceCode.url().replace(/\? \[sm\]$/, '');
      if (at && (/\.[cm]?ts$/.test(url) || i === 100)) return url.replace(/^.*\//, '') + ':' + at.lineNumber;
      await sleep(50);
    }
  };
)");

QString Await(QWebEnginePage* APage, const QString& ABody, int ATimeoutMs = 60000) {
  APage->runJavaScript(QStringLiteral("window.__tw = undefined; (async () => {") + kModules + ABody +
                       QStringLiteral("})().then(v => { window.__tw = JSON.stringify(v === undefined ? null : v); },"
                                      " e => { window.__tw = 'error: ' + e; });"));
  QString result;
  (void)QTest::qWaitFor(
      [&] {
        bool done = false;
        APage->runJavaScript(QStringLiteral("window.__tw"), [&](const QVariant& AValue) {
          if (AValue.isValid() && !AValue.isNull()) result = AValue.toString();
          done = true;
        });
        (void)QTest::qWaitFor([&] { return done; }, 5000);
        return !result.isEmpty();
      },
      ATimeoutMs);
  return result;
}

// The window's page is the front end and its modules load.
bool FrontEndLoaded(QWebEnginePage* APage) {
  return QTest::qWaitFor(
      [&] {
        return APage->url().scheme() == QLatin1String("devtools") &&
               Await(APage, QStringLiteral("return models().length;"), 5000).toInt() > 0;
      },
      90000);
}

// A temporary project with APackages installed from the registry, made once per test program.
// Empty when npm could not install them.
const std::string& Project(const std::string& APackages) {
  static std::map<std::string, std::unique_ptr<testing::TTempDir>> projects;
  static std::map<std::string, std::string> paths;
  if (paths.count(APackages)) return paths[APackages];
  auto dir = std::make_unique<testing::TTempDir>();
  QFile package(QString::fromStdString(*dir / "package.json"));
  if (package.open(QIODevice::WriteOnly)) package.write(R"({"name":"ts-project","version":"1.0.0","private":true})");
  package.close();
  // Three scripts whose first statement is on their first line and whose third line runs later.
  for (const char* ext : {"ts", "mts", "cts"}) {
    QFile f(QString::fromStdString(*dir / (std::string("main.") + ext)));
    if (f.open(QIODevice::WriteOnly))
      f.write("const a: number = 1;\nconst b: string = typeof a;\nconsole.log('typed', a, b);\n");
  }
  QProcess npm;
  npm.setWorkingDirectory(QString::fromStdString(dir->Path()));
  npm.start(QStringLiteral("npm"), QStringList{"install", "--save-dev", "--no-audit", "--no-fund"} +
                                       QString::fromStdString(APackages).split(' '));
  const bool ok = npm.waitForFinished(240000) && npm.exitStatus() == QProcess::NormalExit && npm.exitCode() == 0;
  paths[APackages] = ok ? dir->Path() : std::string();
  projects[APackages] = std::move(dir);
  return paths[APackages];
}

class WindowSourceMaps : public ::testing::TestWithParam<bool> {
 protected:
  TTarnwickOptions Options(const std::string& AScript, bool ABreak) {
    TTarnwickOptions o;
    o.Script = AScript;
    o.Port = testing::FreeLoopbackPort();
    o.BreakOnLoad = ABreak;
    o.SingleTarget = GetParam();
    return o;
  }
  // Break on load stops on the script's first line, shown as TypeScript; a breakpoint set there
  // on its third line binds and stops; the Console has no source-map failure.
  void ExpectTypeScriptDebugged(const std::string& AProject, TTypeScriptRunnerKind AKind) {
    for (const char* name : {"main.ts", "main.mts", "main.cts"}) {
      SCOPED_TRACE(name);
      const std::string script = AProject + "/" + name;
      ASSERT_EQ(TTypeScriptRunner::Choose(script, AProject, TNodeVersion::Query("node")).Kind, AKind);
      TMainForm form(Options(script, true));
      form.show();
      QWebEnginePage* page = form.Browser()->Page();
      ASSERT_TRUE(FrontEndLoaded(page));
      EXPECT_EQ(Await(page, QStringLiteral("return pausedAt();"), 90000).toStdString(),
                QStringLiteral("\"%1:0\"").arg(QLatin1String(name)).toStdString());
      EXPECT_EQ(Await(page, QStringLiteral(R"(
        const ui = W.uiSourceCodes().find(u => /\/main\.[cm]?ts(\? \[sm\])?$/.test(u.url()));
        if (!ui) return 'no source';
        await B.BreakpointManager.BreakpointManager.instance().setBreakpoint(ui, 2, 0, '', true);
        const dm = paused();
        await sleep(500);  // the breakpoint reaches node
        dm.resume();
        for (let i = 0; i < 100 && paused(); ++i) await sleep(20);
        return pausedAt();)"))
                    .toStdString(),
                QStringLiteral("\"%1:2\"").arg(QLatin1String(name)).toStdString());
      EXPECT_EQ(Await(page, QStringLiteral("return Common.Console.Console.instance().messages()"
                                           ".map(m => m.text).filter(t => /source map/i.test(t));"))
                    .toStdString(),
                "[]");
    }
  }
};

TEST_P(WindowSourceMaps, TheWindowsFrontEndGetsTheProjectsTypeScriptSources) {
  TMainForm form(Options(std::string(TW_MAPS_PROJECT) + "/dist/main.js", false));
  form.show();
  ASSERT_TRUE(FrontEndLoaded(form.Browser()->Page()));
  // main.ts has no content in its map: its text is read from the project's src/ folder.
  EXPECT_EQ(Await(form.Browser()->Page(), QStringLiteral(R"(
    for (let i = 0; i < 1200; ++i) {
      const ts = W.uiSourceCodes().filter(u => u.url().endsWith('.ts'));
      const names = [];
      for (const u of ts) {
        const c = await u.requestContent();
        names.push(u.url().replace(/^.*\//, '') + (c.content && c.content.includes(': number') ? '' : ' (no text)'));
      }
      if (names.length === 2 || i === 1199) return names.sort().join(',');
      await sleep(50);
    })"),
                  90000)
                .toStdString(),
            "\"inline.ts,main.ts\"");
  // The file tree shows the files on disk above node's internals ("(no domain)"), which sort
  // above them by name.
  EXPECT_EQ(Await(form.Browser()->Page(), QStringLiteral(R"(
    const UI = await import(base + 'ui/legacy/legacy.js');
    await UI.ViewManager.ViewManager.instance().showView('navigator-network');
    const Sources = await import(base + 'panels/sources/sources.js');
    const tree = Sources.SourcesNavigator.NetworkNavigatorView.instance().scriptsTree;
    // Through the hub the processes come first, each holding its domains.
    const domains = () => tree.rootElement().children().flatMap(c => {
      if (c.nodeType === 'domain') return [c];
      c.expand();
      return c.children();
    });
    for (let i = 0; i < 200 && domains().length < 2; ++i) await sleep(50);
    return domains().map(c => c.titleAsText()).join(',');)"))
                .toStdString(),
            "\"file://,(no domain)\"");
}

// Through the hub, the runner's own worker threads do not stop first. node's own address
// (--single-target) still stops first in the module loader's thread for .mts (see
// docs/DECISIONS.md).
TEST_P(WindowSourceMaps, TypeScriptThroughTsxStopsOnItsFirstLineAndItsBreakpoints) {
  if (GetParam()) GTEST_SKIP() << "with node's own address, .mts stops first in the module loader's thread";
  const std::string& project = Project("tsx");
  if (project.empty()) GTEST_SKIP() << "npm could not install tsx";
  ExpectTypeScriptDebugged(project, TTypeScriptRunnerKind::tsrTsx);
}

// typescript 7 has no JavaScript API, which ts-node needs. Not yet run: node 20.20 hands a .ts
// start script to its module loader, past ts-node's require hook (see docs/DECISIONS.md).
TEST_P(WindowSourceMaps, DISABLED_TypeScriptThroughTsNodeStopsOnItsFirstLineAndItsBreakpoints) {
  const std::string& project = Project("ts-node typescript@5 @types/node");
  if (project.empty()) GTEST_SKIP() << "npm could not install ts-node";
  ExpectTypeScriptDebugged(project, TTypeScriptRunnerKind::tsrTsNode);
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, WindowSourceMaps, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& AInfo) {
                           return AInfo.param ? "SingleTarget" : "Hub";
                         });

}  // namespace
}  // namespace vexor

#include "WindowTestMain.h"

int main(int argc, char** argv) { return vexor::testing::RunWindowTests(argc, argv); }
