// vizoctl start against stand-in daemons: the test server (which answers), and scripts
// that end, keep their remote control off, or never answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/startup.h"
#include "tests/remote/harness.h"

using namespace vizo::client;

namespace {

// Runs vizoctl as a separate process against shell scripts written into a temporary folder, and
// checks its exit status, its output and how often a daemon was launched. daemon() writes a script
// that notes each launch in dir/started, start() hands that script to vizoctl through VIZO_DAEMON,
// and starts() counts the notes. server(), start() and ctl() share one reference path, which is
// how they meet the same daemon. A test that leaves a server running calls stop() before it ends.
// The search order for the daemon is also tested directly, without a process.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Start : public ::testing::Test {
 protected:
  // Declared first because the two paths below are built from it.
  TempDir dir;
  std::string reference = dir / "ior";
  std::string log = dir / "state/vizo/vizo.log";

  // A daemon script in the folder; its start is noted in dir/started.
  std::string daemon(const std::string& name, const std::string& body) {
    std::string path = dir / name;
    // The note comes before the body, so a daemon that exits at once is still counted, and >>
    // keeps the notes of earlier launches.
    writefile(path, "#!/bin/sh\necho started >> " + (dir / "started") + "\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string server() {
    // exec lets the test server take over the shell's pid, so the process vizoctl launched is the
    // server itself.
    return daemon("server", "echo 'Vizo is loaded '\nexec " TESTSERVER " sim " + reference + " " +
                                (dir / "ep") + " 5\n");
  }
  RunResult start(const std::string& daemonPath, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {VIZOCTL, "--ior", reference, "start"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The state, config and home folders all lie in the temporary folder, so the user's own
    // profile and log play no part.
    return runprogram(argv, -1,
                      {"VIZO_DAEMON=" + daemonPath, "XDG_STATE_HOME=" + (dir / "state"),
                       "XDG_CONFIG_HOME=" + (dir / "config"), "HOME=" + (dir / "home")});
  }
  RunResult ctl(const std::string& command, const std::string& arg = "") {
    std::vector<std::string> argv = {VIZOCTL, "--ior", reference, command};
    if (!arg.empty()) argv.push_back(arg);
    return runprogram(argv);
  }
  int starts() {
    std::string s = readfile(dir / "started");
    int n = 0;
    // The step of 7 is the length of "started": two launches leave "started\nstarted\n", found at
    // 0 and 8, which gives 2.
    for (size_t at = 0; (at = s.find("started", at)) != std::string::npos; at += 7) ++n;
    return n;
  }
  // Stops a started test server and waits until its reference names nobody.
  void stop() {
    EXPECT_EQ(ctl("stop").status, 0);
    // Asks for the status up to 100 times, 20 ms apart, so that a later start does not find the
    // old server still answering.
    for (int i = 0; i < 100 && ctl("status").status == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

TEST_F(Start, StartsOnceAndAppliesTheProfileEachTime) {
  writefile(dir / "rtl", "[console 2]\ndirection = rtl\n");
  writefile(dir / "bidi", "[console 3]\nbidi = on\ncharset = cp1256\n");
  std::string d = server();
  RunResult r = start(d, {dir / "rtl"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the beginning, so this is a prefix test; the pid after
  // it varies.
  EXPECT_EQ(r.out.rfind("vizoctl: vizo started (pid ", 0), 0u) << r.out;
  EXPECT_TRUE(
      has(r.out, "; its messages go to " + log + "\nvizoctl: applied " + (dir / "rtl") + "\n"))
      << r.out;
  EXPECT_EQ(readfile(log), "Vizo is loaded \n");

  // A second start only applies its profile to the daemon that runs.
  r = start(d, {dir / "bidi"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "vizoctl: vizo is running already\nvizoctl: applied " + (dir / "bidi") + "\n");
  EXPECT_EQ(starts(), 1);
  std::string status = ctl("status").out;
  // The leading newline ties the match to the start of a row. Console 2 is still rtl after the
  // second profile, which named only console 3.
  EXPECT_TRUE(has(status, "\n2   rtl        off   iso8859-6 ")) << status;
  EXPECT_TRUE(has(status, "\n3   ltr        on    cp1256 ")) << status;
  stop();
}

TEST_F(Start, TheDefaultProfileIsAppliedWhenThere) {
  std::string d = server();
  RunResult r = start(d);  // none: nothing applied
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.out, "applied")) << r.out;

  std::string profile = dir / "config/vizo/profile";
  // mkdir makes one level at a time, so the parent has to come first.
  mkdir((dir / "config").c_str(), 0700);
  mkdir((dir / "config/vizo").c_str(), 0700);
  writefile(profile, "[console 4]\nglyphs = on\n");
  r = start(d);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "vizoctl: vizo is running already\nvizoctl: applied " + profile + "\n");
  EXPECT_TRUE(has(ctl("status").out, "\n4   ltr        off   iso8859-6  on ")) << ctl("status").out;
  stop();

  // A wrong profile starts nothing.
  writefile(profile, "[console 4]\nglyphs = maybe\n");
  // No server runs at this point, so an unchanged count of launches shows that the profile is
  // checked before a daemon is started.
  r = start(d);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, profile + ": nothing sent\n")) << r.err;
  EXPECT_EQ(starts(), 1);
}

// Whether process pid still runs (a zombie has ended).
bool runs(pid_t pid) {
  // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" is
  // the one to find. In "42 (sh) Z 1" it is at 6 and the state letter at 8.
  std::string stat = readfile("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

TEST_F(Start, ADaemonThatCannotServeIsReportedWithItsMessages) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> args;
    std::string err;
    bool stopped;  // start stops the daemon it gives up on
  };
  const std::string pidFile = dir / "pid";
  // $$ is the shell's pid and exec keeps it, so the file names the very process that start has to
  // stop.
  const std::string notePid = "echo $$ > " + pidFile + "\n";
  const Case cases[] = {
      {"ends",
       "echo 'Cant open /dev/console'\nexit 1\n",
       {},
       " ended at start with status 1; its messages:\n  Cant open /dev/console\n",
       false},
      {"remote control off",
       notePid +
           "echo 'vizo: cannot make a folder in /tmp: No space left on device; remote control is "
           "off' >&2\nexec sleep 30\n",
       {},
       ") started with its remote control off, so it was stopped again; its messages:\n"
       "  vizo: cannot make a folder in /tmp: No space left on device; remote control is off\n",
       true},
      {"silent",
       notePid + "exec sleep 30\n",
       {"--wait", "1"},
       ") did not answer within 1 s, so it was stopped again (--wait gives it longer); its "
       "messages:\n  (it printed nothing into " +
           log + ")\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Otherwise a script that never wrote its pid would be judged by the previous case's number.
    std::remove(pidFile.c_str());
    auto begun = std::chrono::steady_clock::now();
    RunResult r = start(daemon("d", c.body), c.args);
    // Well below the 30 s the scripts sleep, so a start that waited for them to finish would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.stopped) continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(readfile(pidFile).c_str()));
    // Stops the test if no pid was noted: atoi gives 0 for empty text, and kill with 0 would
    // signal the test's own process group.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(has(r.err, "vizo (pid " + std::to_string(pid) + ")")) << r.err;
    EXPECT_FALSE(runs(pid)) << "the daemon it gave up on still runs";
    if (runs(pid)) kill(pid, SIGKILL);  // the stand-in this test started
  }
  RunResult r = start(dir / "none");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vizoctl: found no vizo to start: looked at " + (dir / "none") + " ($VIZO_DAEMON)\n");
  EXPECT_EQ(starts(), 3);  // none of the cases above after its own
  // The daemon does not exist either, yet the status is 2 and not 1: the arguments are judged
  // before the search.
  for (const char* bad : {"0", "x", "601"})
    EXPECT_EQ(start(dir / "none", {"--wait", bad}).status, 2) << bad;
  EXPECT_EQ(start(dir / "none", {"a", "b"}).status, 2);
}

// Without $VIZO_DAEMON: beside vizoctl, the installed daemon, then PATH's absolute folders,
// each place once; with it, that alone.
TEST(StartFinds, TheDaemonBesideItselfThenInstalledThenOnPath) {
  const std::string installed = INSTALLED_DAEMON;
  // The empty and the relative PATH entries are dropped, and the slash ending "/sbin/" is not
  // doubled.
  EXPECT_EQ(
      daemoncandidates(nullptr, "/opt/v/bin/vizoctl", "/usr/bin::bin:/sbin/"),
      (std::vector<std::string>{"/opt/v/bin/vizo", installed, "/usr/bin/vizo", "/sbin/vizo"}));
  // An empty variable counts as unset, and an empty program path or a null PATH adds no place.
  EXPECT_EQ(daemoncandidates("", "", nullptr), (std::vector<std::string>{installed}));
  EXPECT_EQ(daemoncandidates("/x/vizo", "/opt/v/bin/vizoctl", "/usr/bin"),
            (std::vector<std::string>{"/x/vizo"}));
  // Makes all three sources name the same file, which must then be listed once.
  const std::string folder = installed.substr(0, installed.rfind('/'));
  EXPECT_EQ(daemoncandidates(nullptr, folder + "/vizoctl", folder.c_str()),
            (std::vector<std::string>{installed}));

  TempDir dir;
  mkdir((dir / "a").c_str(), 0755);
  mkdir((dir / "b").c_str(), 0755);
  writefile(dir / "a/vizo", "not executable");
  writefile(dir / "b/vizo", "#!/bin/sh\n");
  chmod((dir / "b/vizo").c_str(), 0755);
  // The candidates before the right one each fail differently: no execute permission, not there,
  // and a folder, whose execute bits do not make it a program.
  EXPECT_EQ(finddaemon({dir / "a/vizo", dir / "none", dir / "b", dir / "b/vizo"}), dir / "b/vizo");
  EXPECT_EQ(finddaemon({dir / "a/vizo", dir / "b"}), "");
}

// A vizoctl and a vizo side by side, with no $VIZO_DAEMON and nothing on PATH: start runs
// the one beside it; without one there, it names each place it looked.
TEST_F(Start, TheDaemonBesideVizoctlIsFound) {
  mkdir((dir / "bin").c_str(), 0755);
  // A copy is run so that "beside vizoctl" means this test's bin folder.
  writefile(dir / "bin/vizoctl", readfile(VIZOCTL));
  chmod((dir / "bin/vizoctl").c_str(), 0755);
  const std::vector<std::string> env = {"VIZO_DAEMON=", "PATH=" + (dir / "empty"),
                                        "XDG_STATE_HOME=" + (dir / "state"),
                                        "HOME=" + (dir / "home")};
  const std::vector<std::string> argv = {dir / "bin/vizoctl", "--ior", reference, "start"};
  // Where an executable daemon is installed, start would launch that one, so the failure can be
  // checked only without it.
  if (access(INSTALLED_DAEMON, X_OK) != 0) {
    RunResult r = runprogram(argv, -1, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vizoctl: found no vizo to start: looked at " + (dir / "bin/vizo") + ", " +
                         INSTALLED_DAEMON + " and " + (dir / "empty/vizo") +
                         "; $VIZO_DAEMON names another\n");
  }
  server();
  // The script keeps its execute permission when moved, and only now does vizoctl have a neighbour
  // to find.
  rename((dir / "server").c_str(), (dir / "bin/vizo").c_str());
  RunResult r = runprogram(argv, -1, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("vizoctl: vizo started (pid ", 0), 0u) << r.out;
  // Only the moved script writes this note, so the count shows that it was the daemon launched.
  EXPECT_EQ(starts(), 1);
  stop();
}

}  // namespace
