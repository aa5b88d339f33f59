// The subcommands of vizoctl: each checks its words, then turns them into calls.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calls.h"
#include "connection.h"
#include "kitsetup.h"
#include "startup.h"
#include "vizoctl.h"

namespace vizo::client {

namespace {

using Builder = std::function<int(int argc, char** argv, Calls* calls)>;

// Checks the command line and turns it into a list of calls, which runcalls then sends to the
// daemon. vizoctl() reads the global options, finds the Command by name in the list that
// commands() builds once, checks the argument count and runs the builder. A builder returns 0 to
// have its calls sent, kDoneHere when the work is finished without them, or an exit status that
// ends the run before runcalls. Builders share two globals, commandName for usage messages and
// referencePath for start, so both are set before a builder runs.
struct Command {
  std::string name;
  std::string usage;  // after "vizoctl "
  std::string help;
  int minArgs;
  int maxArgs;
  Builder build;
};

// Points into the static list of commands(), so it stays valid for the rest of the run.
const char* commandName = "";
const char* referencePath = nullptr;  // --ior or $VIZO_IOR; null: the default places

// The format must hold one %s, which takes word; a message with no word to show puts %s at its end
// and leaves word out. The result is the exit status, so a builder can print and leave in one
// return.
int usage(const char* fmt, const char* word = "") {
  std::fprintf(stderr, "vizoctl %s: ", commandName);
  std::fprintf(stderr, fmt, word);
  std::fprintf(stderr, "\nTry 'vizoctl %s --help'.\n", commandName);
  return kExitUsage;
}

// add and remove pass false for allowCurrent and so take a number only; the builders of the
// settings and of glyph pass true. On failure the message is already printed, and the caller just
// returns kExitUsage.
int vtarg(const char* text, bool allowCurrent, int* vt) {
  if (parsevt(text, allowCurrent, vt) == 0) return 0;
  return usage(
      allowCurrent ? "'%s' is not a VT: give 1..63 or current" : "'%s' is not a VT: give 1..63",
      text);
}

// One of a setting's words: its value, or a usage error that lists the words.
int wordarg(const SettingRow& row, const char* text, int* value) {
  *value = settingvalue(row, text);
  // A negative value means that the row has no such word, so a setting's own values must not be
  // negative.
  if (*value >= 0) return 0;
  return usage(("'%s' should be " + wordlist(row)).c_str(), text);
}

// Borrows the words of the Bidi row, so bidi and glyphs accept the same ones and a usage error
// lists them from the table.
int onoffarg(const char* text, int* value) {
  return wordarg(settingrow(Setting::Bidi), text, value);
}

int namearg(const char* text) {
  // The message writes the limit out as a number, so a change of kMaxName needs a change there
  // too.
  if (std::strlen(text) <= kMaxName) return 0;
  return usage("keymap names are at most 499 characters%s");
}

int buildadd(int, char** argv, Calls* calls) {
  int vt = 0;
  if (vtarg(argv[0], false, &vt) != 0) return kExitUsage;
  addcall(vt, calls);
  return 0;
}

int buildremove(int, char** argv, Calls* calls) {
  int vt = 0;
  if (vtarg(argv[0], false, &vt) != 0) return kExitUsage;
  removecall(vt, calls);
  return 0;
}

// `NAME VT WORD`, the command of every setting that has no builder of its own.
int buildsetting(const SettingRow& row, char** argv, Calls* calls) {
  int vt = 0;
  int value = 0;
  // The || stops at the first wrong word, so a line with two of them gets one message.
  if (vtarg(argv[0], true, &vt) != 0 || wordarg(row, argv[1], &value) != 0) return kExitUsage;
  settingcall(vt, row.id, value, calls);
  return 0;
}

int buildbidi(int argc, char** argv, Calls* calls) {
  int vt = 0;
  int on = 0;
  if (vtarg(argv[0], true, &vt) != 0 || onoffarg(argv[1], &on) != 0) return kExitUsage;
  int charset = kCharsetDefault;
  // There are three cases. With no third word, charset stays kCharsetDefault and unicode is false,
  // so 'bidi 2 on' also sets the console to 8-bit reading. With utf-8 the charset is the same but
  // unicode is true. Any other word must be one that parsecharset knows.
  const bool unicode = argc == 3 && isutf8(argv[2]);
  if (argc == 3 && !unicode && (charset = parsecharset(argv[2])) < 0)
    return usage(
        ("'%s' is not a charset: give " + wordlist(settingrow(Setting::Charset), "utf-8")).c_str(),
        argv[2]);
  // The charset word also says how the console is read: UTF-8, or one of the 8-bit sets.
  bidicalls(vt, on, charset, unicode, calls);
  return 0;
}

int buildglyphs(int argc, char** argv, Calls* calls) {
  int vt = 0;
  if (vtarg(argv[0], true, &vt) != 0) return kExitUsage;
  if (std::strcmp(argv[1], "load") == 0) {
    if (argc != 3) return usage("load needs a glyph-map FILE%s");
    std::vector<GlyphEntry> entries;
    // The whole file is parsed before a call is added, so one wrong line keeps the entire map from
    // being sent. A positive result adds the line about nothing sent; a negative one fails without
    // it.
    int bad = parseglyphfile(argv[2], &entries, stderr);
    if (bad != 0) {
      if (bad > 0) std::fprintf(stderr, "vizoctl: %s: nothing sent\n", argv[2]);
      return kExitFailed;
    }
    glyphmapcalls(vt, entries, calls);
    return 0;
  }
  // The command allows three arguments for the sake of load, so the on/off form has to turn the
  // third away itself: 'glyphs 2 on x' ends here.
  if (argc != 2) return usage("too many arguments%s");
  int on = 0;
  if (onoffarg(argv[1], &on) != 0) return kExitUsage;
  glyphscall(vt, on, calls);
  return 0;
}

int buildglyph(int, char** argv, Calls* calls) {
  int vt = 0;
  if (vtarg(argv[0], true, &vt) != 0) return kExitUsage;
  int n[5];
  // The command table asks for exactly six arguments, so argv[1] to argv[5] exist: CODE, then the
  // four forms, kept in the order given.
  for (int i = 0; i < 5; ++i)
    if (parsebyte(argv[1 + i], &n[i]) != 0)
      return usage("'%s' is not a number 0..255 (decimal or 0x hexadecimal)", argv[1 + i]);
  glyphcall(vt, GlyphEntry{n[0], n[1], n[2], n[3], n[4]}, calls);
  return 0;
}

int buildkeymaps(int, char** argv, Calls* calls) {
  int vt = 0;
  if (vtarg(argv[0], true, &vt) != 0 || namearg(argv[1]) != 0 || namearg(argv[2]) != 0)
    return kExitUsage;
  keymapscall(vt, argv[1], argv[2], calls);
  return 0;
}

int builddefault(int, char** argv, Calls* calls) {
  if (namearg(argv[0]) != 0) return kExitUsage;
  defaultkeymapcall(argv[0], calls);
  return 0;
}

// A reply lost in mid-call counts as success: the closure returns normally and runcalls goes on to
// kExitOk. A COMM_FAILURE with another completion status is thrown on, for report() to judge.
int buildstop(int, char**, Calls* calls) {
  calls->push_back([](Vizo_ptr v) {
    try {
      v->Terminate();
    } catch (const CORBA::COMM_FAILURE& e) {
      // The request went out and the daemon hung up before its reply: it is stopping.
      if (e.completed() != CORBA::COMPLETED_MAYBE) throw;
    }
  });
  return 0;
}

#ifndef VIZO_XKBDIR
// Used when the build names no folder. It must be a string literal, because the help of layouts
// joins it to the text around it.
#define VIZO_XKBDIR "/usr/share/X11/xkb"
#endif

// Done here, with no call to the daemon.
constexpr int kDoneHere = -100;

int buildlayouts(int argc, char** argv, Calls*) {
  const char* dir = VIZO_XKBDIR;
  const char* word = nullptr;
  // WORD and --dir DIR may come in either order. A second WORD, an unknown option and a --dir with
  // nothing after it all end in the usage error.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (argv[i][0] != '-' && word == nullptr) {
      word = argv[i];
    } else {
      return usage("expected [WORD] [--dir DIR]%s");
    }
  }
  // A plain 0 would send vizoctl() on to runcalls and its search for a daemon, so success is
  // turned into kDoneHere; a failure is passed on as it is.
  const int status = listlayouts(dir, word, stdout, stderr);
  return status == kExitOk ? kDoneHere : status;
}

int buildconvert(int argc, char** argv, Calls*) {
  const int charset = parsecharset(argv[0]);
  // isutf8 is asked only once parsecharset has failed, to choose the message: utf-8 is a known
  // word but no 8-bit set.
  if (charset < 0)
    return usage((std::string(isutf8(argv[0]) ? "'%s' is no 8-bit set: give "
                                              : "'%s' is not a charset: give ") +
                  wordlist(settingrow(Setting::Charset)))
                     .c_str(),
                 argv[0]);
  // Whatever is not one of the first two sets is named ISO-8859-6, so a new 8-bit set needs a
  // branch of its own here.
  const char* name = charset == kCharsetCp1256      ? "CP1256"
                     : charset == kCharsetIsiri3342 ? "ISIRI 3342"
                                                    : "ISO-8859-6";
  // The charset word is taken off the front, so the files start at argv + 1 and their count may be
  // 0, the case the help gives as standard input.
  const int status = convertfiles(charset, name, argc - 1, argv + 1, stdout, stderr);
  return status == kExitOk ? kDoneHere : status;
}

// The calls of one console of a profile: registered, set up from its kit, then each setting
// it gives in the order of the table of settings.
void consolecalls(const ConsoleProfile& c, Calls* calls) {
  // A section for kUserConsole is not registered, but its settings are sent all the same.
  if (c.vt != kUserConsole) addcall(c.vt, calls);
  if (!c.kit.empty()) {
    // The font is loaded when runcalls reaches this entry, not while the list is built, so it
    // keeps its place after addConsole. The plan is copied because the Profile in buildapply is
    // gone by then. A failed load throws and so stops every later call; as the message is empty,
    // runcalls prints nothing of its own and just returns the status.
    calls->push_back([plan = c.kitPlan](Vizo_ptr) {
      if (const int status = loadkit(plan); status != kExitOk) throw CallFailed{status, ""};
    });
    kitcalls(c.kitPlan, calls);
  }
  // The settings come after the kit's calls, so where both touch the same thing the profile's
  // value is sent last. A negative value means that the profile does not give the setting.
  for (const SettingRow& row : kSettings) {
    const int32_t value = c.value(row.id);
    switch (row.id) {
      case Setting::Bidi: {
        // With the charset, as the operation takes them; a charset alone reads the console
        // in it with reordering off.
        const int32_t charset = c.value(Setting::Charset);
        // With bidi not given and charset 2, this sends reordering 0 with charset 2; with bidi 1
        // and no charset, it sends 1 with kCharsetDefault. With neither, no bidi call is added.
        if (value >= 0 || charset >= 0)
          bidicalls(c.vt, value >= 0 ? value : 0, charset >= 0 ? charset : kCharsetDefault,
                    c.value(Setting::Unicode) > 0, calls);
        break;
      }
      case Setting::Charset:
      case Setting::Unicode:
        break;  // with bidi
      case Setting::Glyphs:
        // A glyph file outranks the on/off value, because glyphmapcalls switches shaping on itself
        // and a glyphscall after it would empty the map again.
        if (!c.glyphFile.empty())
          glyphmapcalls(c.vt, c.glyphMap, calls);
        else if (value >= 0)
          glyphscall(c.vt, value, calls);
        break;
      case Setting::Keymaps:
        if (c.hasKeymaps) keymapscall(c.vt, c.keymaps[0], c.keymaps[1], calls);
        break;
      default:
        if (value >= 0) settingcall(c.vt, row.id, value, calls);
    }
  }
}

int buildapply(int, char** argv, Calls* calls) {
  Profile profile;
  // The parse is finished before the first call is added, which is how a wrong profile sends
  // nothing. A positive result is a count of errors and gets the closing line; a negative one
  // fails without it.
  int errors = parseprofile(argv[0], &profile, stderr);
  if (errors != 0) {
    if (errors > 0) std::fprintf(stderr, "vizoctl: %s: nothing sent\n", argv[0]);
    return kExitFailed;
  }
  // The default keymap goes first, then the consoles in the order the profile holds them.
  if (profile.hasDefaultKeymap) defaultkeymapcall(profile.defaultKeymap, calls);
  for (const ConsoleProfile& c : profile.consoles) consolecalls(c, calls);
  return 0;
}

StatusFields fields(const VizoSettings& list) {
  StatusFields out;
  // in() lends the string and leaves its ownership with the reply.
  for (CORBA::ULong i = 0; i < list.length(); ++i)
    out.emplace_back(list[i].name.in(), list[i].value.in());
  return out;
}

int buildstatus(int argc, char** argv, Calls* calls) {
  bool asJson = false;
  if (argc == 1) {
    if (std::strcmp(argv[0], "--json") != 0) return usage("unknown argument '%s'", argv[0]);
    asJson = true;
  }
  // The printing is part of the call, since there is no report until the daemon has replied. The
  // _var owns the returned structure and frees it when the closure ends, after its strings have
  // been used.
  calls->push_back([asJson](Vizo_ptr v) {
    VizoStatus_var status = v->getStatus();
    StatusReport report;
    report.daemon = fields(status->daemon);
    for (CORBA::ULong i = 0; i < status->consoles.length(); ++i)
      report.consoles.push_back({status->consoles[i].vt, fields(status->consoles[i].settings)});
    std::fputs(formatstatus(report, asJson).c_str(), stdout);
  });
  return 0;
}

// start [--wait SECONDS] [PROFILE]: the profile is checked first, so that a bad one
// starts nothing; then the daemon is started unless one answers, and the profile's
// calls follow as for apply.
int buildstart(int argc, char** argv, Calls* calls) {
  int waitSeconds = 10;
  const char* profile = nullptr;
  for (int i = 0; i < argc; ++i) {
    // A --wait with no word after it fails this test and is reported by the next branch as an
    // unknown option.
    if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      // strtol leaves end at the first character it cannot use, so '10s' fails on *end and an
      // empty word on its first character. A number too big for long comes back as the largest or
      // smallest long and fails the range test.
      if (*argv[i] == '\0' || *end != '\0' || n < 1 || n > 600)
        return usage("--wait needs SECONDS, 1 to 600, not '%s'", argv[i]);
      waitSeconds = static_cast<int>(n);
    } else if (argv[i][0] == '-') {
      return usage("unknown option '%s'", argv[i]);
    } else if (profile != nullptr) {
      return usage("too many arguments%s");
    } else {
      profile = argv[i];
    }
  }
  // Declared out here because profile may point into its buffer until the function returns. A
  // default profile that does not exist is no error: stat fails and start goes on without one. A
  // PROFILE given on the command line skips this test and is left to buildapply.
  std::string fallback;
  if (profile == nullptr) {
    fallback = defaultprofile();
    struct stat st {};
    if (!fallback.empty() && stat(fallback.c_str(), &st) == 0) profile = fallback.c_str();
  }
  if (profile != nullptr) {
    char* words[] = {const_cast<char*>(profile)};
    int status = buildapply(1, words, calls);
    if (status != 0) return status;
  }
  // Runs while the list is still being built, so the daemon is dealt with before runcalls looks
  // for its reference file. The profile's calls are already in the list and wait until then.
  int status = ensuredaemon(referencePath, waitSeconds);
  if (status != 0) return status;
  if (profile != nullptr) {
    // The message is the last entry, so it appears only when every call before it has returned:
    // the first exception ends the loop in runcalls. The name is copied because fallback is gone
    // by that time.
    std::string name = profile;
    calls->push_back([name](Vizo_ptr) { std::printf("vizoctl: applied %s\n", name.c_str()); });
  }
  return 0;
}

// The commands of the settings whose words need more than `NAME VT WORD`.
struct OwnBuilder {
  Setting setting;
  int minArgs;
  int maxArgs;
  int (*build)(int argc, char** argv, Calls* calls);
};
// The counts include the VT: bidi takes a VT, on or off, and perhaps a charset, which makes 2 to
// 3.
const OwnBuilder kOwnBuilders[] = {
    {Setting::Bidi, 2, 3, buildbidi},
    {Setting::Glyphs, 2, 3, buildglyphs},
    {Setting::Keymaps, 3, 3, buildkeymaps},
};

// "a|b|c": the words a command takes in its usage line.
std::string alternatives(const SettingRow& row) {
  std::string out;
  for (int i = 0; i < wordcount(row); ++i)
    out += (i == 0 ? "" : "|") + std::string(row.words[i].word);
  return out;
}

Command settingcommand(const SettingRow& row) {
  // The usage of a row has two forms here: empty, and the words are listed from the table;
  // otherwise its text is used as it stands. A null usage must not get this far, and commands()
  // skips such rows. The closure holds a reference to row, so the row must outlive the static
  // list.
  Command c{
      row.name, std::string(row.name) + " VT " + (*row.usage ? row.usage : alternatives(row)),
      row.help, 2,
      2,        [&row](int, char** argv, Calls* calls) {
              return buildsetting(row, argv, calls); }};
  // A builder of its own replaces the common one together with its argument counts; the usage line
  // and help still come from the row.
  for (const OwnBuilder& own : kOwnBuilders)
    if (own.setting == row.id) {
      c.minArgs = own.minArgs;
      c.maxArgs = own.maxArgs;
      c.build = own.build;
    }
  return c;
}

// The keys of a profile, one line each, for apply's help: the settings' from their rows.
std::string profilekeys(const std::string& kitUsage) {
  std::string out;
  auto key = [&out](const std::string& line, const char* note = nullptr) {
    out += "  " + line;
    // Notes line up in one column: 'default-keymap = us' has 19 characters and gets 10 spaces,
    // which makes 29. A line of 28 or more gets a single space.
    if (note != nullptr) out += std::string(line.size() < 28 ? 29 - line.size() : 1, ' ') + note;
    out += "\n";
  };
  key("default-keymap = us", "(before the first section)");
  key("[console 2]", "(a VT number, or current)");
  for (const SettingRow& row : kSettings) {
    if (row.hidden) continue;
    // Keymaps are free names, not words from a table, so that row's usage text is shown instead.
    std::string words = row.kind == SettingKind::Keymaps ? row.usage : alternatives(row);
    // utf-8 is added by hand because it is not among the row's own words; buildbidi adds it to its
    // message in the same way.
    if (row.id == Setting::Charset) words = "utf-8|" + words;
    key(std::string(row.name) + " = " + words);
  }
  key("glyphmap = FILE", "(beside the profile; switches glyphs on)");
  key("kit = " + kitUsage, "(what 'vizoctl kit VT' takes)");
  out.pop_back();  // the help's own line end follows
  return out;
}

// The settings status lists, as a sentence says them.
std::string statusnames() {
  std::vector<std::string> names;
  for (const SettingRow& row : kSettings)
    if (!row.hidden) names.push_back(row.name);
  return sentence(names, " and ");
}

const std::vector<Command>& commands() {
  // Built on the first call and then kept, so the pointers that vizoctl() takes into it stay
  // valid. The order is that of the overall help: add and remove, the settings in the order of
  // their table, then the rest.
  static const std::vector<Command> list = [] {
    std::vector<Command> c = {
        {"add", "add VT", "Registers console VT: the daemon mirrors it whenever it is displayed.",
         1, 1, buildadd},
        {"remove", "remove VT", "Unregisters console VT. The display switches to that console.", 1,
         1, buildremove},
    };
    for (const SettingRow& row : kSettings)
      if (row.usage != nullptr) c.push_back(settingcommand(row));
    // The two numbers after each help text are the fewest and the most arguments. start allows 3,
    // for --wait, SECONDS and PROFILE; convert allows 1 << 20, or 1048576, so that a long list of
    // files passes.
    const std::vector<Command> rest = {
        {"glyph", "glyph VT CODE ISOLATED INITIAL MEDIAL FINAL",
         "Sets the four forms of character CODE in the console's glyph map (glyph shaping\n"
         "must be on). Numbers are 0..255, decimal or 0x hexadecimal.",
         6, 6, buildglyph},
        {"layouts", "layouts [WORD] [--dir DIR]",
         "Lists the layouts and variants of xkb-data (" VIZO_XKBDIR ", or DIR) that\n"
         "the daemon applies itself to the keys of the mirror, a name and its description a\n"
         "line; with WORD, those whose name or description holds it (any case), such as\n"
         "'vizoctl layouts urdu'. Give such a name to 'vizoctl keymaps': it needs no\n"
         "privilege and changes no other console's keymap. Any other name is a keymap for\n"
         "loadkeys, which needs root.",
         0, 3, buildlayouts},
        {"default-keymap", "default-keymap MAP",
         "Sets the keymap loaded when the mirror leaves a console and when the daemon stops.", 1, 1,
         builddefault},
        {"apply", "apply FILE",
         "Applies a profile: registers its consoles and sets what it says for each. Nothing\n"
         "is sent unless the whole profile, its glyph maps and its kits are correct. '#'\n"
         "starts a comment; each key at most once a console:\n" +
             profilekeys("NAME [SIZE] [--size SIZE] [--lang LANG] [--dir DIR]"),
         1, 1, buildapply},
        {"kit", "kit VT " + kitarguments(),
         "Sets console VT up for the mirror. utf-8: loads the kit's font, Debian's own\n"
         "Arabic-VGA font of the size with the Persian and Arabic-Indic digits added, with\n"
         "its Unicode table, switches the console to UTF-8 and glyph shaping off; give the\n"
         "console 'vizoctl bidi VT on utf-8'. --lang loads the utf-8 kit of another\n"
         "right-to-left language instead, with its letters in every form: ur Urdu, ps Pashto,\n"
         "prs Dari, ckb Sorani Kurdish, ug Uyghur, sd Sindhi, he Hebrew (fa, Persian, is the\n"
         "kit above). An 8-bit set: loads the kit's font and screen map with setfont and\n"
         "selects the map, then switches glyph shaping on with the kit's glyph map; its\n"
         "screen map keeps ZWNJ in its cell. The kits are in\n" +
             std::string(installedkits()) +
             " (or DIR); their size is 16, 14, 32x16 or 28x16 (8 is for\n"
             "utf-8 only), 16 when none is given; the size may also stand alone after the\n"
             "name. Give the console the same charset with 'vizoctl bidi VT on NAME'. A\n"
             "mirror of the console takes the new font and maps at once.",
         2, 9, buildkitcalls},
        {"convert", "convert " + alternatives(settingrow(Setting::Charset)) + " [FILE...]",
         "Writes the UTF-8 text of FILE (or of standard input) in the console's 8-bit set,\n"
         "for a console read in that set: ls, cat or less of UTF-8 files through a pipe.\n"
         "What the set lacks goes as the keyboard sends it: Persian yeh as Arabic yeh,\n"
         "keheh as kaf (ISO-8859-6), Persian digits as the set's digits. A character the\n"
         "set cannot hold is written as '?' and named on standard error, and the exit\n"
         "status is then 1. Example: ls | vizoctl convert cp1256",
         1, 1 << 20, buildconvert},
        {"status", "status [--json]",
         "Shows what the daemon does: its user and own VT, the console it mirrors now, the\n"
         "default keymap, and each registered console with its settings:\n" +
             statusnames() +
             " (the keymap in force in brackets).\n--json prints the same as one JSON object.",
         0, 1, buildstatus},
        {"start", "start [--wait SECONDS] [PROFILE]",
         "Starts the daemon in the background unless one answers already, waits until it\n"
         "answers (10 seconds, or SECONDS), and applies the profile PROFILE as apply does;\n"
         "without one, ~/.config/vizo/profile when it exists. The daemon is $VIZO_DAEMON,\n"
         "else vizo beside vizoctl, else " VIZO_DAEMON_PATH ", else vizo on PATH. A daemon\n"
         "that ends, runs with its remote control off, or does not answer in time is\n"
         "reported with its messages, which go to ~/.local/state/vizo/vizo.log.",
         0, 3, buildstart},
        {"stop", "stop", "Stops the daemon; it switches back to the console and exits.", 0, 0,
         buildstop},
    };
    c.insert(c.end(), rest.begin(), rest.end());
    return c;
  }();
  return list;
}

// What every command shares: said once, in the overall help and vizoctl(1).
const char kFooter[] =
    "VT is a console number 1..63, or 'current' for the console the mirror shows\n"
    "(not for add, remove or kit).\n"
    "The daemon's reference is read from --ior FILE, else from the file named by\n"
    "$VIZO_IOR, else from the daemon's private copy ($XDG_RUNTIME_DIR/vizo.ior, then\n"
    "/tmp/vizo-UID-XXXXXX/vizo.ior), else from /tmp/.vizo.ior. A reference file must\n"
    "be a regular file of yours or root's that nobody else may write. --timeout\n"
    "SECONDS bounds every call (10; 0 waits for ever).\n"
    "\n"
    "Exit status:\n"
    "  0  done (the daemon reports nothing more)\n"
    "  1  the call failed, or a file could not be read or is wrong\n"
    "  2  wrong command line\n"
    "  3  no reference file: the daemon is not running (or its remote control is off)\n"
    "  4  stale reference: the daemon named in it is gone\n"
    "  5  refused: the daemon belongs to another user\n"
    "  6  untrusted reference file: a symbolic link, or another user's file\n"
    "  7  timeout: the daemon did not answer in time\n";

const char kHotKeys[] =
    "Hot keys on the mirror (each shows what it changed in the top-right corner):\n"
    "  Alt+Ctrl+B  reordering on or off\n"
    "  Alt+Ctrl+F  direction: right to left or left to right\n"
    "  Alt+Ctrl+G  right-to-left typing (the cursor steps left after each character)\n"
    "  Alt+Ctrl+H  the other keymap of the pair\n"
    "  Alt+Ctrl+P  paragraph direction: auto, ltr, rtl\n";

// Both help texts begin with this, so a new global option has to be added here.
constexpr const char* kUsageHead = "Usage: vizoctl [--ior FILE] [--timeout SECONDS] ";

// The caller picks the stream: stdout when help was asked for, stderr when the command is missing.
void overallhelp(FILE* out) {
  std::fprintf(out, "%sCOMMAND [ARGUMENTS]\n", kUsageHead);
  std::fprintf(out, "Controls the Vizo console daemon.\n\nCommands:\n");
  for (const Command& c : commands()) std::fprintf(out, "  %s\n", c.usage.c_str());
  std::fprintf(out, "\n'vizoctl COMMAND --help' tells more about one command.\n\n%s\n%s", kHotKeys,
               kFooter);
}

// What the command does; what every command shares is in the overall help.
void commandhelp(const Command& c) {
  std::printf("%s%s\n%s\n\nVT numbers, reference files and exit statuses: 'vizoctl --help'.\n",
              kUsageHead, c.usage.c_str(), c.help.c_str());
}

bool ishelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// Seconds, a decimal fraction allowed, up to a day; 0 for no limit.
bool parsetimeout(const char* text, unsigned long* milliseconds) {
  // Asking for a digit first keeps out things strtod would accept: leading blanks, a sign, inf and
  // nan.
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(seconds >= 0 && seconds <= 86400)) return false;
  *milliseconds = static_cast<unsigned long>(seconds * 1000.0 + 0.5);
  // Zero means no limit, so a tiny positive time must not round down to it: 0.0001 gives 0.1 + 0.5
  // = 0.6, cut to 0 and then raised to 1 millisecond. 1.5 gives 1500.
  if (seconds > 0 && *milliseconds == 0) *milliseconds = 1;
  return true;
}

}  // namespace

int vizoctl(int argc, char** argv) {
  const char* iorPath = nullptr;
  int i = 1;
  // Global options must stand before the command, as the loop ends at the first word without a
  // leading '-'. In 'vizoctl add 2 --timeout 5' the last two words count as arguments of add,
  // which then has too many.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (ishelp(argv[i])) {
      overallhelp(stdout);
      return kExitOk;
    }
    if (std::strcmp(argv[i], "--ior") == 0 && i + 1 < argc) {
      iorPath = argv[++i];
    } else if (std::strncmp(argv[i], "--ior=", 6) == 0 && argv[i][6] != '\0') {
      iorPath = argv[i] + 6;
    } else if (std::strncmp(argv[i], "--ior", 5) == 0) {
      // Reached by --ior as the last word, by --ior= with nothing after it, and by longer words
      // such as --iorx.
      std::fprintf(stderr, "vizoctl: --ior needs a FILE\nTry 'vizoctl --help'.\n");
      return kExitUsage;
    } else if (std::strncmp(argv[i], "--timeout", 9) == 0 &&
               (argv[i][9] == '\0' || argv[i][9] == '=')) {
      // The value follows '=' in the same word or is the next word, which ++i then uses up. A
      // --timeout at the very end gives null and is refused like a wrong number.
      const char* value = argv[i][9] == '=' ? argv[i] + 10 : i + 1 < argc ? argv[++i] : nullptr;
      unsigned long ms = 0;
      if (value == nullptr || !parsetimeout(value, &ms)) {
        std::fprintf(stderr,
                     "vizoctl: --timeout needs SECONDS, 0 to 86400\nTry 'vizoctl --help'.\n");
        return kExitUsage;
      }
      setcalltimeout(ms);
    } else {
      std::fprintf(stderr, "vizoctl: unknown option '%s'\nTry 'vizoctl --help'.\n", argv[i]);
      return kExitUsage;
    }
  }
  if (i == argc) {
    overallhelp(stderr);
    return kExitUsage;
  }
  const char* name = argv[i++];
  const Command* command = nullptr;
  // The loop does not stop at a match, so a later command of the same name would win; names must
  // be unique.
  for (const Command& c : commands())
    if (c.name == name) command = &c;
  if (command == nullptr) {
    std::fprintf(stderr, "vizoctl: unknown command '%s'\nTry 'vizoctl --help'.\n", name);
    return kExitUsage;
  }
  commandName = command->name.c_str();
  int rest = argc - i;
  // Help is looked for before the arguments are counted, so 'vizoctl glyph --help' works although
  // glyph needs six.
  for (int j = i; j < argc; ++j) {
    if (ishelp(argv[j])) {
      commandhelp(*command);
      return kExitOk;
    }
  }
  if (rest < command->minArgs || rest > command->maxArgs)
    return usage(rest < command->minArgs ? "missing arguments%s" : "too many arguments%s");

  if (iorPath == nullptr) {
    // --ior wins over the variable, and an empty variable counts as unset. If iorPath is still
    // null after this, runcalls searches the default places.
    const char* env = std::getenv("VIZO_IOR");
    if (env != nullptr && env[0] != '\0') iorPath = env;
  }
  // Has to be set before build runs, because buildstart hands it to ensuredaemon.
  referencePath = iorPath;
  Calls calls;
  int status = command->build(rest, argv + i, &calls);
  // Tested before the general case: kDoneHere is nonzero too, but must not become the exit status.
  if (status == kDoneHere) return kExitOk;
  if (status != 0) return status;
  return runcalls(iorPath, calls);
}

}  // namespace vizo::client
