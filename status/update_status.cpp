// update-status: shows an operator what the last or the running update did,
// from the files the updater leaves: the progress record, the run lock, the
// message file and the update log. It only reads them.
#include <fcntl.h>
#include <getopt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json-c/json.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "raii.h"
#include "status.h"

namespace {

// Exit statuses of update-status itself.
enum : int {
    kExitOk = 0,       // the last run succeeded, or nothing ever ran
    kExitFailed = 1,   // it failed, was interrupted, or its state cannot be told
    kExitRunning = 2,  // a run holds the run lock
    // Given for a bad option, a stray argument, a pair of options that do not go together, or a
    // --root that is no directory, before any file is read.
    kExitUsage = 64,
};

// Replaced by --lines, which accepts 0 to 1000; 0 shows no log lines.
constexpr int kDefaultLogLines = 5;
// The tail of the update log that is read; the log grows across updates.
constexpr off_t kLogTailBytes = 16384;
// --follow looks this often: the updater writes the records of a step in
// quick succession, and a look costs a few system calls.
constexpr long kFollowPollNs = 10 * 1000 * 1000;
// How long --wait gives an invocation that wrote to the update log to take
// the run lock before it counts as ended (or as no update run).
constexpr double kStartGraceSeconds = 2.0;

// Compared with the start of the text after a log line's first tab; the status number that follows
// is read with atoi.
constexpr const char kFailedPrefix[] = "Failed to accomplish the update! (errno = ";
// Compared with the whole text after the tab; finding it first ends the search for a failure line.
constexpr const char kCongratulations[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

struct Options {
    bool blFollow = false;
    bool blJson = false;
    bool blWait = false;
    int iWaitSeconds = -1;  // -1: wait without end
    int iLogLines = kDefaultLogLines;
    std::string root;  // "" for "/"
};

// Gather fills it from the files, then Decide derives state, cause, action and iExitStatus from
// the rest; the printers and --follow only read it.
struct Report {
    USRecord rec;
    int iLock = 0;  // USRunLockHeld
    int iLockErrno = 0;
    // Printed only while the state is Running, and only when above 0.
    pid_t pid = 0;
    bool blMessage = false;
    std::string message;
    int iMessageErrno = 0;         // the message file exists but cannot be read
    bool blMessageOlder = false;   // written well before the progress record
    std::vector<std::string> log;  // the last lines, printable
    int iLogErrno = 0;             // ENOENT: no log
    int iLastFailed = -1;          // "errno = N" of the last outcome line, -1 none
    bool blOutcomeIsLast = false;  // that line ends the log
    USState state = USState::None;
    int iExitStatus = -1;  // of the failed run
    std::string cause;
    std::string action;
};

// Plain concatenation: main strips trailing slashes from the root and turns "/" into "", so no
// doubled slash appears.
std::string Path(const Options& o, const char* szPath) { return o.root + szPath; }

void Usage(FILE* f) {
    std::fputs(
        "usage: update-status [--json] [--root DIR] [--lines N]\n"
        "       update-status --follow [--wait[=SECONDS]] [--root DIR]\n"
        "  Shows the state of the last or the running system update.\n"
        "  -f, --follow      watch a running update until it ends\n"
        "  -w, --wait[=S]    with --follow: wait (S seconds at most) for a run to start\n"
        "  -j, --json        one JSON object instead of the summary\n"
        "  -r, --root DIR    read the files under DIR instead of / (a copied support bundle)\n"
        "  -n, --lines N     update log lines to show (default 5)\n"
        "  -h, --help        this text\n"
        "Exit status: 0 succeeded or nothing ran, 1 failed, interrupted or unknown,\n"
        "2 running, 64 bad usage. See update-status(8).\n",
        f);
}

// Accepts only a whole base-10 number within lo..hi: "5x", "" and, with lo 0, "-1" fail, and so
// does a value past long's range, which sets errno. On failure *out keeps its value.
bool ParseInt(const char* s, int lo, int hi, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

// Reads the whole of a small file, or the tail of a large one. 0, or errno.
int ReadReport(const std::string& path, bool blFollow, off_t maxBytes, std::string* out,
               bool* blCut, struct stat* st) {
    out->clear();
    if (blCut) *blCut = false;
    UniqueFd fd(USOpenReport(path.c_str(), blFollow));
    // Returns the errno left by the failed open, for example ENOENT when the file does not exist.
    if (!fd) return errno;
    if (::fstat(fd.get(), st) != 0) return errno;
    off_t off = 0;
    if (st->st_size > maxBytes) {
        off = st->st_size - maxBytes;
        if (blCut) *blCut = true;
    }
    char buf[4096];
    for (;;) {
        const ssize_t got = ::pread(fd.get(), buf, sizeof buf, off);
        if (got < 0) {
            // A read cut short by a signal is retried at the same offset.
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) break;
        out->append(buf, static_cast<size_t>(got));
        off += got;
        if (static_cast<off_t>(out->size()) >= maxBytes) break;
    }
    return 0;
}

// Each input byte becomes at most three output bytes (an invalid byte turns into U+FFFD), so 3n +
// 1 bytes hold the whole text and its NUL and nothing is cut. A NUL byte in s is a control byte
// and prints as '?', so the returned string is not shortened either.
std::string Printable(const std::string& s) {
    std::vector<char> buf(s.size() * 3 + 1);
    USPrintable(s.data(), s.size(), buf.data(), buf.size());
    return buf.data();
}

void ReadLog(const Options& o, Report* r) {
    std::string text;
    bool blCut = false;
    struct stat st;
    // The log may live elsewhere behind a link; the updater appends through it.
    r->iLogErrno = ReadReport(Path(o, kUSLogPath), true, kLogTailBytes, &text, &blCut, &st);
    if (r->iLogErrno) return;
    std::vector<std::string> lines;
    size_t start = 0;
    if (blCut) {  // the first line read is a part of a line
        const size_t nl = text.find('\n');
        // A tail with no newline at all is one partial line and is dropped entirely.
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    // A trailing newline makes no empty last line: "a\nb\n" gives "a" and "b"; empty lines in
    // between are kept.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    // The last outcome of an update run: the failure line carries its status.
    for (size_t i = lines.size(); i-- > 0;) {
        const std::string& l = lines[i];
        const size_t tab = l.find('\t');
        // Only the text after the first tab is compared; a line with no tab is compared whole.
        const std::string t = tab == std::string::npos ? l : l.substr(tab + 1);
        if (t.rfind(kFailedPrefix, 0) == 0) {
            const std::string num = t.substr(sizeof kFailedPrefix - 1);
            // atoi stops at the closing parenthesis, so "21)" gives 21.
            r->iLastFailed = std::atoi(num.c_str());
            // True when nothing was logged after the failure line.
            r->blOutcomeIsLast = i + 1 == lines.size();
            break;
        }
        if (t == kCongratulations) break;
    }
    const size_t n = static_cast<size_t>(o.iLogLines);
    // Only the last n lines are kept and made printable; the outcome search above used every raw
    // line.
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i)
        r->log.push_back(Printable(lines[i]));
}

void ReadMessage(const Options& o, Report* r, const struct stat* progressSt) {
    std::string text;
    struct stat st;
    // The updater replaces a link at this path rather than follow it.
    const int err = ReadReport(Path(o, kUSMessagePath), false, 4096, &text, nullptr, &st);
    if (err) {
        // A missing message file is no error: ENOENT leaves iMessageErrno 0 and blMessage false.
        r->iMessageErrno = err == ENOENT ? 0 : err;
        return;
    }
    char buf[4096];
    // A longer value is cut at a whole UTF-8 sequence, to 4095 bytes at most.
    r->blMessage = USMessageText(text.c_str(), buf, sizeof buf);
    if (r->blMessage) r->message = buf;
    // The file keeps the last text of any run; one written long before the
    // record most likely belongs to an earlier run.
    if (r->blMessage && progressSt && st.st_mtime + 60 < progressSt->st_mtime)
        r->blMessageOlder = true;
}

std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text longer than 1023 bytes is cut; the format attribute lets the compiler check the arguments
// against fmt.
std::string Fmt(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// What a record of a stage in progress with no run behind it means.
void Interrupted(Report* r) {
    const USRecord& rec = r->rec;
    r->cause = Fmt("the run ended without a final record while at %s (%s)", rec.szRaw,
                   USStepWords(rec.chStep, rec.iValue));
    // The thresholds follow the boot partition steps: below 40 the backup was not finished and no
    // image was installed; 40 to 69 covers installing and verifying the new images; from 70 on,
    // and in stage C, the images were verified. P:60, for example, gets the mixed-images advice.
    if (rec.chStep == 'A' || (rec.chStep == 'P' && rec.iValue < 40)) {
        r->action = "The boot partition was not written yet. Run the update again.";
    } else if (rec.chStep == 'P' && rec.iValue < 70) {
        r->action =
            "The boot partition may hold a mix of old and new images. Do not reboot: keep a copy "
            "of <volume>/veskb@ckup (the old images; the next run's backup overwrites it) and run "
            "the update again.";
    } else {
        r->action =
            "The new boot images are in place but the new system is not staged. Do not reboot: "
            "run the update again.";
    }
}

// Order matters: a held run lock means Running whatever the record says, since a new run's record
// may still be the previous run's. Then come a missing record, an unreadable one, a failure and a
// final record; a mid-stage record counts as Interrupted only when the lock could be checked.
void Decide(const Options& o, Report* r) {
    const USRecord& rec = r->rec;
    if (r->iLock == 1) {
        r->state = USState::Running;
    } else if (!rec.blPresent) {
        r->state = USState::None;
    } else if (!rec.blValid) {
        r->state = USState::Unknown;
        r->cause = rec.iErrno
                       ? Fmt("the progress record cannot be read: %s", std::strerror(rec.iErrno))
                       : Fmt("the progress file does not start with a record (\"%s\")", rec.szRaw);
        r->action = "Read the update log and the system log to learn how the last run ended.";
    } else if (rec.iValue < 0) {
        r->state = USState::Failed;
        // A failure record holds the negated exit status, so A:-16 means status 16.
        int status = -rec.iValue;
        bool blMaybe255 = false;
        // Parsing errors write "A:-21" too: only a run that failed at the
        // boot partition mount writes its failure line to the update log.
        if (rec.chStep == 'A' && rec.iValue == -21) {
            // A:-21 with a status-21 failure line in the log is status 21, with the 255 note added
            // when lines follow that failure line; with no such line the record counts as status
            // 255.
            if (r->iLastFailed == 21)
                blMaybe255 = !r->blOutcomeIsLast;
            else
                status = 255;
        }
        r->iExitStatus = status;
        // Null only for a status missing from the table.
        if (const USExitMeaning* m = USExitMeaningFind(status, rec.chStep)) {
            r->cause = m->szCause;
            r->action = m->szAction;
        } else {
            r->cause = "an exit status the update run does not give";
            r->action = "Read the system log's updater lines for the failing step.";
        }
        if (blMaybe255)
            r->cause +=
                "; or, if an updater was started with an invalid option after that run, that "
                "invocation wrote this record (exit status 255)";
    } else if (rec.chStep == 'R' || rec.chStep == 'S') {
        r->state = USState::Succeeded;
        r->iExitStatus = -1;
        // Stage 0 picks the any-stage row of status 0, the success text.
        const USExitMeaning* m = USExitMeaningFind(0, 0);
        r->cause = m->szCause;
        r->action = m->szAction;
    } else if (r->iLock < 0) {
        r->state = USState::Unknown;
        r->cause = Fmt("cannot tell whether an update runs (%s: %s); the record is %s (%s)",
                       Path(o, kUSRunLockPath).c_str(), std::strerror(r->iLockErrno), rec.szRaw,
                       USStepWords(rec.chStep, rec.iValue));
        r->action = "Run update-status as root.";
    } else {
        r->state = USState::Interrupted;
        Interrupted(r);
        if (!o.root.empty())
            r->cause +=
                " (in a copied tree a run that was in progress when it was copied looks "
                "the same)";
    }
}

// Resets the report first, so Follow can gather again into a fresh Report; Decide runs last
// because it needs every other field.
void Gather(const Options& o, Report* r) {
    *r = Report{};
    const std::string progress = Path(o, kUSProgressPath);
    r->iLock = USRunLockHeld(Path(o, kUSRunLockPath).c_str(), &r->pid);
    // errno is taken at once, before later calls overwrite it.
    if (r->iLock < 0) r->iLockErrno = errno;
    USReadRecord(progress.c_str(), &r->rec);
    struct stat st;
    // lstat gives the progress file's own time even if it is a link; when it fails, the message
    // age check is skipped.
    const bool blStat = ::lstat(progress.c_str(), &st) == 0;
    ReadMessage(o, r, blStat ? &st : nullptr);
    ReadLog(o, r);
    Decide(o, r);
}

// Interrupted, Failed and Unknown all map to 1, as the usage text says.
int ExitFor(USState s) {
    switch (s) {
        case USState::None:
        case USState::Succeeded:
            return kExitOk;
        case USState::Running:
            return kExitRunning;
        default:
            return kExitFailed;
    }
}

// Failures and final records are outcomes; any other valid record is a step under way.
bool InProgress(const USRecord& rec) {
    return rec.blValid && rec.iValue >= 0 && rec.chStep != 'R' && rec.chStep != 'S';
}

// The step of a running update, in words.
std::string RunningStep(const Report& r) {
    if (InProgress(r.rec))
        return Fmt("%s (%s)", USStepWords(r.rec.chStep, r.rec.iValue), r.rec.szRaw);
    if (r.rec.blValid)
        return Fmt("checking the package; the record %s is from an earlier run", r.rec.szRaw);
    return "checking the package; no record written yet";
}

// "Label:       text", the text wrapped at 79 columns under itself.
void PrintField(const char* szLabel, const std::string& text) {
    constexpr size_t kIndent = 13, kWidth = 79;
    std::string line = Fmt("%-*s", static_cast<int>(kIndent), szLabel);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t room = kWidth - kIndent;
        size_t len = text.size() - pos;
        if (len > room) {
            const size_t sp = text.rfind(' ', pos + room);
            len = sp != std::string::npos && sp > pos ? sp - pos : room;
        }
        std::printf("%s%s\n", line.c_str(), text.substr(pos, len).c_str());
        pos += len;
        while (pos < text.size() && text[pos] == ' ') ++pos;
        line.assign(kIndent, ' ');
    }
}

void PrintSummary(const Options& o, const Report& r) {
    const USRecord& rec = r.rec;
    if (!o.root.empty()) std::printf("Root:        %s\n", o.root.c_str());
    std::printf("State:       %s", USStateName(r.state));
    if (r.state == USState::Running && r.pid > 0) std::printf(" (pid %d)", static_cast<int>(r.pid));
    std::printf("\n");
    if (r.state == USState::None) {
        std::printf("             no update has written a progress record (%s)\n",
                    Path(o, kUSProgressPath).c_str());
    }
    // A record left from an earlier run is hidden while a new run holds the lock.
    if (rec.blValid && (r.state != USState::Running || InProgress(rec))) {
        std::printf("Stage:       %c (%s)\n", rec.chStep, USStageWords(rec.chStep));
        std::printf("Record:      %s\n", rec.szRaw);
    }
    if (r.state == USState::Running) {
        PrintField("Step:", RunningStep(r));
        std::printf("Progress:    %d%%\n",
                    InProgress(rec) ? USOverallPercent(rec.chStep, rec.iValue) : 0);
    } else if (r.state == USState::Interrupted) {
        std::printf("Step:        %s\n", USStepWords(rec.chStep, rec.iValue));
    }
    if (r.state == USState::Failed) std::printf("Exit status: %d\n", r.iExitStatus);
    // The success row's cause is not shown; Next carries its advice.
    if (!r.cause.empty() && r.state != USState::Succeeded) PrintField("Cause:", r.cause);
    if (!r.action.empty() && r.state != USState::Running) PrintField("Next:", r.action);
    if (r.blMessage)
        PrintField("Message:",
                   r.message + (r.blMessageOlder ? " (written well before the record: maybe an "
                                                   "earlier run)"
                                                 : ""));
    else if (r.iMessageErrno)
        std::printf("Message:     %s cannot be read: %s\n", Path(o, kUSMessagePath).c_str(),
                    std::strerror(r.iMessageErrno));
    if (r.iLogErrno == ENOENT) {
        std::printf("Update log:  %s does not exist\n", Path(o, kUSLogPath).c_str());
    } else if (r.iLogErrno) {
        std::printf("Update log:  %s cannot be read: %s\n", Path(o, kUSLogPath).c_str(),
                    std::strerror(r.iLogErrno));
    } else {
        std::printf("Update log:  %s, last %zu lines\n", Path(o, kUSLogPath).c_str(), r.log.size());
        for (const std::string& l : r.log) std::printf("  %s\n", l.c_str());
    }
}

json_object* JsonString(const std::string& s) { return json_object_new_string(s.c_str()); }

// A null value passed to json_object_object_add becomes JSON null, so every key appears in each
// output whether or not it applies.
void PrintJson(const Options& o, const Report& r) {
    const USRecord& rec = r.rec;
    json_object* j = json_object_new_object();
    json_object_object_add(j, "state", json_object_new_string(USStateName(r.state)));
    const char stage[2] = {rec.chStep, '\0'};
    json_object_object_add(j, "stage", rec.blValid ? json_object_new_string(stage) : nullptr);
    json_object_object_add(
        j, "stage_words", rec.blValid ? json_object_new_string(USStageWords(rec.chStep)) : nullptr);
    json_object_object_add(j, "value", rec.blValid ? json_object_new_int(rec.iValue) : nullptr);
    json_object_object_add(j, "record", rec.blPresent ? JsonString(rec.szRaw) : nullptr);
    std::string step;
    if (r.state == USState::Running)
        step = RunningStep(r);
    else if (InProgress(rec))
        step = USStepWords(rec.chStep, rec.iValue);
    json_object_object_add(j, "step", step.empty() ? nullptr : JsonString(step));
    // Given for any valid non-negative record, so a final record reports 100 even when not
    // Running.
    json_object_object_add(j, "percent",
                           rec.blValid && rec.iValue >= 0
                               ? json_object_new_int(USOverallPercent(rec.chStep, rec.iValue))
                               : nullptr);
    json_object_object_add(
        j, "exit_status",
        r.state == USState::Failed ? json_object_new_int(r.iExitStatus) : nullptr);
    json_object_object_add(j, "cause", r.cause.empty() ? nullptr : JsonString(r.cause));
    json_object_object_add(j, "action", r.action.empty() ? nullptr : JsonString(r.action));
    json_object_object_add(j, "message", r.blMessage ? JsonString(r.message) : nullptr);
    // Written well before the record: most likely by an earlier run.
    json_object_object_add(j, "message_older", json_object_new_boolean(r.blMessageOlder));
    json_object_object_add(
        j, "pid", r.state == USState::Running && r.pid > 0 ? json_object_new_int(r.pid) : nullptr);
    json_object* log = json_object_new_array();
    for (const std::string& l : r.log) json_object_array_add(log, JsonString(l));
    json_object_object_add(j, "log", log);
    // Holds one entry per file that could not be read and stays an empty object when every read
    // worked; a missing log is not listed.
    json_object* errors = json_object_new_object();
    if (r.rec.iErrno)
        json_object_object_add(errors, "progress", JsonString(std::strerror(r.rec.iErrno)));
    if (r.iMessageErrno)
        json_object_object_add(errors, "message", JsonString(std::strerror(r.iMessageErrno)));
    if (r.iLogErrno && r.iLogErrno != ENOENT)
        json_object_object_add(errors, "log", JsonString(std::strerror(r.iLogErrno)));
    if (r.iLock < 0)
        json_object_object_add(errors, "run_lock", JsonString(std::strerror(r.iLockErrno)));
    json_object_object_add(j, "errors", errors);
    json_object_object_add(j, "root", JsonString(o.root.empty() ? "/" : o.root));
    std::printf("%s\n", json_object_to_json_string_ext(
                            j, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE));
    // Releasing the top object frees every object added under it.
    json_object_put(j);
}

void Pause() {
    // Ten milliseconds; nanosleep's result is ignored, so a signal only shortens one pause.
    const struct timespec ts { 0, kFollowPollNs };
    ::nanosleep(&ts, nullptr);
}

// A monotonic clock, so a change of the wall clock does not move the --wait deadline or the grace
// period.
double Now() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

off_t LogSize(const Options& o) {
    struct stat st;
    // -1 when the log is missing, so a log created during --wait also counts as a change; stat
    // follows a link, as the updater appends through one.
    return ::stat(Path(o, kUSLogPath).c_str(), &st) == 0 ? st.st_size : -1;
}

int TerminalWidth() {
    struct winsize ws;
    // Falls back to 80 columns when stdout is no terminal or reports fewer than 20.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
    return 80;
}

// One line of --follow for a record.
std::string RecordLine(const USRecord& rec) {
    // The updater creates the file empty and then writes the record into it.
    if (!rec.blPresent || (!rec.blValid && rec.iErrno == 0 && rec.szRaw[0] == '\0'))
        return "no progress record yet";
    if (!rec.blValid) return Fmt("unreadable progress record (\"%s\")", rec.szRaw);
    if (rec.iValue < 0)
        return Fmt("%s %s: failed with %d", rec.szRaw, USStageWords(rec.chStep), -rec.iValue);
    return Fmt("%s %s: %s", rec.szRaw, USStageWords(rec.chStep),
               USStepWords(rec.chStep, rec.iValue));
}

void DrawBar(const USRecord& rec) {
    constexpr int kBarWidth = 30;
    const int pct = rec.blValid ? USOverallPercent(rec.chStep, rec.iValue) : 0;
    // Example: 30% gives 9 '#' and 21 '.'.
    const int fill = kBarWidth * pct / 100;
    std::string bar(static_cast<size_t>(fill), '#');
    bar.append(static_cast<size_t>(kBarWidth - fill), '.');
    std::string line = Fmt("[%s] %3d%%  %s", bar.c_str(), pct, RecordLine(rec).c_str());
    // One column short of the terminal width; padding with spaces lets the '\r' redraw cover a
    // longer previous line.
    const size_t width = static_cast<size_t>(TerminalWidth() - 1);
    if (line.size() > width) line.resize(width);
    line.append(width - line.size(), ' ');
    std::printf("\r%s", line.c_str());
    std::fflush(stdout);
}

void PrintChange(const USRecord& rec) {
    char stamp[16] = "";
    const time_t now = ::time(nullptr);
    struct tm tmNow;
    // If local time cannot be had, the line starts with an empty stamp.
    if (::localtime_r(&now, &tmNow)) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tmNow);
    std::printf("%s %s\n", stamp, RecordLine(rec).c_str());
    std::fflush(stdout);
}

// Compares the raw text, presence and validity only, so a new line is shown just when one of these
// changes.
bool SameRecord(const USRecord& a, const USRecord& b) {
    return a.blPresent == b.blPresent && a.blValid == b.blValid &&
           std::strcmp(a.szRaw, b.szRaw) == 0;
}

// The end of a followed run: one line with the outcome, and the cause.
int PrintOutcome(const Options& o, const Report& r) {
    switch (r.state) {
        case USState::Succeeded:
            std::printf("update succeeded (%s)\n", r.rec.szRaw);
            break;
        case USState::Failed:
            std::printf("update failed with exit status %d in stage %c (%s): %s\n", r.iExitStatus,
                        r.rec.chStep, USStageWords(r.rec.chStep), r.cause.c_str());
            std::printf("next: %s\n", r.action.c_str());
            if (r.blMessage) std::printf("message: %s\n", r.message.c_str());
            break;
        case USState::Interrupted:
            std::printf("update interrupted: %s\n", r.cause.c_str());
            std::printf("next: %s\n", r.action.c_str());
            break;
        case USState::None:
            std::printf("no update has written a progress record (%s)\n",
                        Path(o, kUSProgressPath).c_str());
            break;
        default:
            std::printf("update ended, state unknown: %s\n", r.cause.c_str());
            break;
    }
    std::fflush(stdout);
    return ExitFor(r.state);
}

// Without --wait, a lock not held means one summary and its exit status. With it, the wait ends
// when the lock is taken, the update log changes size, or the deadline passes.
int Follow(const Options& o) {
    const bool blTty = ::isatty(STDOUT_FILENO) == 1;
    const std::string lock = Path(o, kUSRunLockPath);
    const std::string progress = Path(o, kUSProgressPath);
    pid_t pid = 0;
    int held = USRunLockHeld(lock.c_str(), &pid);

    bool blStarted = false;
    if (held != 1 && o.blWait) {
        // Every invocation of the updater appends to the update log before
        // anything else, so a run that starts and ends between two looks is
        // still noticed.
        const off_t logSize = LogSize(o);
        // With no limit iWaitSeconds is -1, and the deadline is never checked.
        const double deadline = Now() + o.iWaitSeconds;
        while (held != 1) {
            if (LogSize(o) != logSize) {
                // Started: give it a moment to take the run lock; an
                // invocation that is no update run never does.
                if (!blStarted) {
                    blStarted = true;
                    const double grace = Now() + kStartGraceSeconds;
                    // Gives the new invocation up to two seconds to take the lock, looking once
                    // per pause.
                    while ((held = USRunLockHeld(lock.c_str(), &pid)) != 1 && Now() < grace)
                        Pause();
                }
                break;
            }
            // With --wait=0 the log size is compared once and the wait ends.
            if (o.iWaitSeconds >= 0 && Now() >= deadline) break;
            Pause();
            held = USRunLockHeld(lock.c_str(), &pid);
        }
    }
    if (held != 1) {
        Report r;
        Gather(o, &r);
        if (r.state != USState::Running) {
            // An invocation wrote to the log but has ended, or never took the lock within the
            // grace period: its outcome is printed as for a followed run.
            if (blStarted) return PrintOutcome(o, r);
            PrintSummary(o, r);
            return ExitFor(r.state);
        }
        // The lock was taken between the last look and Gather; follow that run.
        pid = r.pid;  // it started just now
    }

    if (!blTty) {
        if (pid > 0)
            std::printf("update running (pid %d)\n", static_cast<int>(pid));
        else
            std::printf("update running\n");
    }
    USRecord last;
    bool blFirst = true;
    // The lock is checked before each record is read, so the loop ends only after the run released
    // the lock.
    for (;;) {
        held = USRunLockHeld(lock.c_str(), &pid);
        if (held != 1) break;
        USRecord rec;
        USReadRecord(progress.c_str(), &rec);
        // The first record is always drawn; after that, only changes, looked for every 10 ms.
        if (blFirst || !SameRecord(rec, last)) {
            if (blTty)
                DrawBar(rec);
            else
                PrintChange(rec);
            last = rec;
            blFirst = false;
        }
        Pause();
    }
    // The run released the lock after its last record: that one is final.
    Report r;
    Gather(o, &r);
    // Drawn only if the final record differs from the last one shown.
    if (!SameRecord(r.rec, last)) {
        if (blTty)
            DrawBar(r.rec);
        else
            PrintChange(r.rec);
    }
    // Ends the line that the '\r' redraws kept open.
    if (blTty) std::printf("\n");
    return PrintOutcome(o, r);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    static const struct option kLong[] = {
        {"follow", no_argument, nullptr, 'f'},
        {"json", no_argument, nullptr, 'j'},
        {"root", required_argument, nullptr, 'r'},
        {"wait", optional_argument, nullptr, 'w'},
        {"lines", required_argument, nullptr, 'n'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int opt;
    // The short option w takes no value, and getopt_long gives the long form its optional value
    // only when attached, as in --wait=5.
    while ((opt = ::getopt_long(argc, argv, "fjr:wn:h", kLong, nullptr)) != -1) {
        switch (opt) {
            case 'f':
                o.blFollow = true;
                break;
            case 'j':
                o.blJson = true;
                break;
            case 'r':
                o.root = optarg;
                while (o.root.size() > 1 && o.root.back() == '/') o.root.pop_back();
                if (o.root == "/") o.root.clear();
                break;
            case 'w':
                o.blWait = true;
                // Without a value the wait has no end, and iWaitSeconds stays -1.
                if (optarg && !ParseInt(optarg, 0, INT_MAX, &o.iWaitSeconds)) {
                    std::fprintf(stderr, "update-status: bad --wait value: %s\n", optarg);
                    return kExitUsage;
                }
                break;
            case 'n':
                if (!ParseInt(optarg, 0, 1000, &o.iLogLines)) {
                    std::fprintf(stderr, "update-status: bad --lines value: %s\n", optarg);
                    return kExitUsage;
                }
                break;
            case 'h':
                Usage(stdout);
                return kExitOk;
            default:
                Usage(stderr);
                return kExitUsage;
        }
    }
    // A stray argument, such as the 5 of "--wait 5", is refused.
    if (optind < argc) {
        std::fprintf(stderr, "update-status: unexpected argument: %s\n", argv[optind]);
        Usage(stderr);
        return kExitUsage;
    }
    if (o.blFollow && o.blJson) {
        std::fprintf(stderr, "update-status: --follow and --json do not go together\n");
        return kExitUsage;
    }
    if (o.blWait && !o.blFollow) {
        std::fprintf(stderr, "update-status: --wait needs --follow\n");
        return kExitUsage;
    }
    // stat follows a link, so a root that is a link to a directory is accepted.
    if (!o.root.empty()) {
        struct stat st;
        if (::stat(o.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "update-status: %s is not a directory\n", o.root.c_str());
            return kExitUsage;
        }
    }
    // --follow prints its own output and gives its own exit status; the other modes gather once
    // and print one report.
    if (o.blFollow) return Follow(o);
    Report r;
    Gather(o, &r);
    if (o.blJson)
        PrintJson(o, r);
    else
        PrintSummary(o, r);
    return ExitFor(r.state);
}
