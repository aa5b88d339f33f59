/* Guest-side helper of the end-to-end harness, linked statically.
 *
 *   vtsh login TTY
 *       What getty and login do on a console, forever: read who logs in from
 *       /run/e2e/login.ttyN ("NAME [LANG]", NAME from /etc/passwd), hang up
 *       TTY (so every old descriptor of it goes dead), hand it to the user
 *       (owner the user, group tty, mode 0620), start the user's login shell
 *       on it as its controlling terminal, every signal at its default and
 *       none blocked, wait for the shell to end, start again.  /run/e2e/ttyN
 *       is made afresh for each login, the user's own, for the shell's hooks
 *       (/etc/bash.bashrc).  Once the file is gone the terminal goes back to
 *       root and the loop ends.  The loop's pid is in
 *       /run/e2e/loop.ttyN while it runs.
 *   vtsh hangup TTY
 *       Hang TTY up, as the end of a login session does: its session gets
 *       SIGHUP and every open descriptor of it goes dead.
 *   vtsh run TTY UID GID PIDFILE STATUSFILE PROG ARG...
 *       Run PROG as UID:GID in a new session whose controlling terminal and
 *       standard input are TTY, every signal at its default (as if started
 *       from a login on TTY); standard output and error are inherited.
 *       Writes the child's pid, then its wait status as "exit N" or
 *       "signal N".
 *   vtsh sti TTY STRING
 *       Push STRING into the input queue of TTY as if typed there.
 *   vtsh garbage SOCKET
 *       Connect to a unix socket and send it junk: a request header claiming
 *       a huge body, random bytes, then hang up half-way.
 *   vtsh giop SOCKET HEX
 *       Connect to a unix socket, send the bytes HEX (a GIOP request, as a client
 *       that skips vizoctl's checks would) and print the reply's status: "reply N"
 *       (0: no exception), or "no reply".
 *   vtsh as UID GID PROG ARG...
 *       Run PROG as UID:GID (real and effective), with no supplementary groups.
 *   vtsh switch VT
 *       Display VT and return once the display has left the VT shown before, within
 *       5 s. chvt waits for VT itself to be shown, which never ends when a mirror has
 *       taken the display on before the wait begins.
 *   vtsh changes VCSA COUNT
 *       Write "E" and a line end the moment the cells of the screen memory VCSA
 *       change, COUNT times (the host times a key to its echo on the serial line).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/vt.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static void die(const char* what) {
  fprintf(stderr, "vtsh: %s: %s\n", what, strerror(errno));
  _exit(127);
}

static void writefile(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (!f) die(path);
  fputs(text, f);
  fclose(f);
}

/* Makes TTY the controlling terminal of a fresh session and stdin/out/err. */
static int takeTty(const char* tty, int hangup) {
  if (setsid() < 0) die("setsid");
  int fd = open(tty, O_RDWR);
  if (fd < 0) die(tty);
  if (ioctl(fd, TIOCSCTTY, 0) < 0) die("TIOCSCTTY");
  if (hangup) {
    /* The hang-up reaches us too: ignore it, then reopen. */
    signal(SIGHUP, SIG_IGN);
    vhangup();
    signal(SIGHUP, SIG_DFL);
    close(fd);
    fd = open(tty, O_RDWR);
    if (fd < 0) die(tty);
    if (ioctl(fd, TIOCSCTTY, 0) < 0) die("TIOCSCTTY");
  }
  return fd;
}

/* Every signal at its default and none blocked, as login starts a session: what the starter
 * ignored must not reach the user's programs (a shell's background job, as init starts the
 * logins, ignores SIGINT and SIGQUIT, and a shell cannot undo a disposition it was started
 * with, so Ctrl+C would stop nothing). */
static void defaultSignals(void) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, NULL); /* SIGKILL, SIGSTOP: EINVAL */
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
}

static void becomeUser(uid_t uid, gid_t gid) {
  if (setgroups(0, NULL) < 0 || setgid(gid) < 0 || setuid(uid) < 0) die("dropping to the user");
}

/* The tty group, which owns every login's terminal. */
enum { kTtyGid = 5 };

struct Account {
  char name[64], home[256], shell[256];
  uid_t uid;
  gid_t gid;
};

/* Looks NAME (or, with NAME null, UID) up in /etc/passwd. */
static int lookup(const char* name, uid_t uid, struct Account* a) {
  FILE* f = fopen("/etc/passwd", "r");
  if (!f) return -1;
  char line[1024];
  int found = -1;
  while (found < 0 && fgets(line, sizeof line, f)) {
    line[strcspn(line, "\n")] = 0;
    char* field[7];
    char* p = line;
    int n = 0;
    for (; n < 7 && p; ++n) field[n] = strsep(&p, ":");
    if (n < 7) continue;
    if (name ? strcmp(field[0], name) != 0 : (uid_t)atoi(field[2]) != uid) continue;
    snprintf(a->name, sizeof a->name, "%s", field[0]);
    a->uid = (uid_t)atoi(field[2]);
    a->gid = (gid_t)atoi(field[3]);
    snprintf(a->home, sizeof a->home, "%s", field[5]);
    snprintf(a->shell, sizeof a->shell, "%s", field[6]);
    found = 0;
  }
  fclose(f);
  return found;
}

/* "ttyN" of "/dev/ttyN". */
static const char* ttyname_of(const char* tty) {
  const char* slash = strrchr(tty, '/');
  return slash ? slash + 1 : tty;
}

/* Who logs in on TTY next: NAME and LANG ("" for none) from /run/e2e/login.ttyN. */
static int nextLogin(const char* tty, struct Account* a, char lang[128]) {
  char path[128], name[64] = "";
  snprintf(path, sizeof path, "/run/e2e/login.%s", ttyname_of(tty));
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  lang[0] = 0;
  int n = fscanf(f, "%63s %127s", name, lang);
  fclose(f);
  if (n < 1) return -1;
  if (lookup(name, 0, a) != 0) {
    fprintf(stderr, "vtsh: no user %s in /etc/passwd\n", name);
    return -1;
  }
  return 0;
}

/* A fresh /run/e2e/ttyN for the login's shell hooks, the user's own. */
static void hookDir(const char* tty, const struct Account* a) {
  char dir[128], path[400];
  snprintf(dir, sizeof dir, "/run/e2e/%s", ttyname_of(tty));
  mkdir(dir, 0755);
  DIR* d = opendir(dir);
  struct dirent* e;
  while (d && (e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue;
    snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    unlink(path);
  }
  if (d) closedir(d);
  if (chown(dir, a->uid, a->gid) < 0 || chmod(dir, 0755) < 0) die(dir);
}

/* The kernel records what a console shows as Unicode only from the first read of its
 * /dev/vcsuN on (before, a read guesses the characters back from the font): read it once at
 * each login, as a screen reader would, so that the harness reads what programs wrote. */
static void recordUnicode(const char* tty) {
  char path[64], cell[4];
  snprintf(path, sizeof path, "/dev/vcsu%s", ttyname_of(tty) + 3);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return;
  if (read(fd, cell, sizeof cell) < 0) {
    /* an 8-bit console has no Unicode screen */
  }
  close(fd);
}

static _Noreturn void login(const char* tty) {
  setsid(); /* a session of its own: nothing that ends the starter's reaches it */
  char loopfile[128], buf[32];
  snprintf(loopfile, sizeof loopfile, "/run/e2e/loop.%s", ttyname_of(tty));
  snprintf(buf, sizeof buf, "%d\n", (int)getpid());
  writefile(loopfile, buf);
  for (;;) {
    struct Account a;
    char lang[128];
    if (nextLogin(tty, &a, lang) != 0) {
      /* Nobody logs in: the terminal is root's again, as getty leaves it. */
      if (chown(tty, 0, kTtyGid) < 0 || chmod(tty, 0620) < 0) die(tty);
      unlink(loopfile);
      _exit(0);
    }
    hookDir(tty, &a);
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      if (chown(tty, a.uid, kTtyGid) < 0 || chmod(tty, 0620) < 0) die(tty);
      int fd = takeTty(tty, 1);
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (fd > 2) close(fd);
      tcsetpgrp(0, getpid());
      defaultSignals();
      recordUnicode(tty);
      /* A new login starts on a clear screen, as getty leaves it. */
      if (write(1, "\033[H\033[J", 6) < 0) die(tty);
      becomeUser(a.uid, a.gid);
      if (chdir(a.home) < 0) die(a.home);
      clearenv();
      setenv("HOME", a.home, 1);
      setenv("USER", a.name, 1);
      setenv("LOGNAME", a.name, 1);
      setenv("SHELL", a.shell, 1);
      setenv("PATH", "/usr/bin:/bin:/usr/sbin:/sbin", 1);
      setenv("TERM", "linux", 1);
      setenv("PS1", a.uid == 0 ? "# " : "$ ", 1);
      if (lang[0]) setenv("LANG", lang, 1);
      /* A leading '-' in the name makes it a login shell. */
      char argv0[260];
      const char* base = strrchr(a.shell, '/');
      snprintf(argv0, sizeof argv0, "-%s", base ? base + 1 : a.shell);
      execl(a.shell, argv0, (char*)NULL);
      die(a.shell);
    }
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    usleep(200000);
  }
}

static int hangup(const char* tty) {
  int fd = open(tty, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) die(tty);
  if (ioctl(fd, TIOCVHANGUP, 0) < 0) die("TIOCVHANGUP");
  close(fd);
  return 0;
}

static int run(char** argv) {
  const char* tty = argv[0];
  uid_t uid = (uid_t)atoi(argv[1]);
  gid_t gid = (gid_t)atoi(argv[2]);
  const char *pidfile = argv[3], *statusfile = argv[4];
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    int fd = takeTty(tty, 0);
    dup2(fd, 0);
    if (fd > 2) close(fd);
    defaultSignals();
    becomeUser(uid, gid);
    struct Account a;
    setenv("HOME", lookup(NULL, uid, &a) == 0 ? a.home : "/", 1);
    execv(argv[5], argv + 5);
    die(argv[5]);
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%d\n", (int)pid);
  writefile(pidfile, buf);
  int st;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) die("waitpid");
  if (WIFEXITED(st))
    snprintf(buf, sizeof buf, "exit %d\n", WEXITSTATUS(st));
  else
    snprintf(buf, sizeof buf, "signal %d\n", WTERMSIG(st));
  writefile(statusfile, buf);
  return 0;
}

static int sti(const char* tty, const char* text) {
  int fd = open(tty, O_RDWR | O_NOCTTY);
  if (fd < 0) die(tty);
  for (const char* p = text; *p; ++p)
    if (ioctl(fd, TIOCSTI, p) < 0) die("TIOCSTI");
  return 0;
}

static int switchvt(const char* arg) {
  int vt = atoi(arg);
  int fd = open("/dev/tty0", O_RDONLY | O_NOCTTY);
  if (fd < 0) die("/dev/tty0");
  struct vt_stat st;
  if (ioctl(fd, VT_GETSTATE, &st) < 0) die("VT_GETSTATE");
  const unsigned short before = st.v_active;
  if (before == vt) return 0;
  if (ioctl(fd, VT_ACTIVATE, vt) < 0) die("VT_ACTIVATE");
  for (int i = 0; i < 5000; ++i) {
    if (ioctl(fd, VT_GETSTATE, &st) < 0) die("VT_GETSTATE");
    if (st.v_active != before) return 0;
    usleep(1000);
  }
  fprintf(stderr, "vtsh: VT %d was not displayed within 5 s\n", vt);
  return 1;
}

static int garbage(const char* path) {
  static const char* junk[] = {
      "GIOP\x01\x02\x01\x00\xff\xff\xff\xf0",
      "GIOP\x01\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00",
      "hello, this is not a request\r\n\r\n",
  };
  for (unsigned k = 0; k < 4; ++k) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa = {.sun_family = AF_UNIX};
    strncpy(sa.sun_path, path, sizeof sa.sun_path - 1);
    if (fd < 0 || connect(fd, (struct sockaddr*)&sa, sizeof sa) < 0) die(path);
    if (k < 3) {
      const char* j = junk[k];
      size_t n = k == 0 ? 12 : k == 1 ? 16 : strlen(j);
      if (write(fd, j, n) < 0) die("write");
    } else {
      unsigned char buf[4096];
      unsigned x = 12345;
      for (size_t i = 0; i < sizeof buf; ++i)
        buf[i] = (unsigned char)((x = x * 1103515245u + 12345u) >> 16);
      if (write(fd, buf, sizeof buf) < 0) die("write");
    }
    usleep(200000);
    close(fd);
  }
  return 0;
}

static int readAll(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) return -1;
    got += (size_t)r;
  }
  return 0;
}

static int giop(const char* path, const char* hex) {
  size_t n = strlen(hex) / 2;
  unsigned char* msg = malloc(n ? n : 1);
  for (size_t i = 0; i < n; ++i) {
    unsigned v;
    if (sscanf(hex + 2 * i, "%2x", &v) != 1) die("hex");
    msg[i] = (unsigned char)v;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un sa = {.sun_family = AF_UNIX};
  strncpy(sa.sun_path, path, sizeof sa.sun_path - 1);
  if (fd < 0 || connect(fd, (struct sockaddr*)&sa, sizeof sa) < 0) die(path);
  if (write(fd, msg, n) != (ssize_t)n) die("write");
  /* The reply: a 12-byte header, then in GIOP 1.2 the request id and the status. */
  unsigned char head[12], body[8];
  if (readAll(fd, head, sizeof head) < 0 || memcmp(head, "GIOP", 4) != 0 || head[7] != 1 ||
      readAll(fd, body, sizeof body) < 0) {
    printf("no reply\n");
    return 1;
  }
  unsigned status = (head[6] & 1)
                        ? (unsigned)body[4] | body[5] << 8 | body[6] << 16 | (unsigned)body[7] << 24
                        : (unsigned)body[4] << 24 | body[5] << 16 | body[6] << 8 | body[7];
  printf("reply %u\n", status);
  return 0;
}

static int changes(const char* vcsa, int count) {
  int fd = open(vcsa, O_RDONLY | O_NOCTTY);
  if (fd < 0) die(vcsa);
  static char screen[1 << 20], last[1 << 20];
  /* Each read from the start re-arms the notification. */
  ssize_t n = pread(fd, last, sizeof last, 0);
  if (n < 4) die(vcsa);
  for (int i = 0; i < count;) {
    struct pollfd p = {fd, POLLPRI, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) die("poll");
    ssize_t m = pread(fd, screen, sizeof screen, 0);
    if (m < 4) die(vcsa);
    /* Only the cells count: a write of the header alone (the cursor) is no echo. */
    if (m == n && memcmp(screen + 4, last + 4, (size_t)n - 4) == 0) continue;
    memcpy(last, screen, (size_t)m);
    n = m;
    ++i;
    if (write(1, "E\n", 2) != 2) die("write");
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "login") == 0) login(argv[2]);
  if (argc == 3 && strcmp(argv[1], "hangup") == 0) return hangup(argv[2]);
  if (argc >= 8 && strcmp(argv[1], "run") == 0) return run(argv + 2);
  if (argc >= 5 && strcmp(argv[1], "as") == 0) {
    becomeUser((uid_t)atoi(argv[2]), (gid_t)atoi(argv[3]));
    execv(argv[4], argv + 4);
    die(argv[4]);
  }
  if (argc == 3 && strcmp(argv[1], "garbage") == 0) return garbage(argv[2]);
  if (argc == 4 && strcmp(argv[1], "giop") == 0) return giop(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "sti") == 0) return sti(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "switch") == 0) return switchvt(argv[2]);
  if (argc == 4 && strcmp(argv[1], "changes") == 0) return changes(argv[2], atoi(argv[3]));
  fprintf(stderr,
          "usage: vtsh login TTY | hangup TTY | run TTY UID GID PIDFILE "
          "STATUSFILE PROG ARG... | sti TTY STRING | garbage SOCKET | giop SOCKET "
          "HEX | as UID GID PROG ARG... | switch VT | changes VCSA COUNT\n");
  return 2;
}
