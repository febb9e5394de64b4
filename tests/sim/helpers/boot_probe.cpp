// Drives the boot lock, the boot partition mounts and the checksum list
// operations step by step, for the simulator tests. Each argument is one
// step; each step prints one line "<step> <result>" and the probe goes on
// whatever the result.
//
//   mount[=DEV]  unmount[=DEV]      VESKBootPartSwitch(DEV or none, 1 / 0)
//   bootmount  bootunmount          VESKBootPartMount / VESKBootPartUnmount
//   factorymount  factoryunmount    VESKFactoryPartMount / VESKFactoryPartUnmount
//   efimount  efiunmount            VESKEfiPartSwitch(1 / 0)
//   lock  unlock  wait  signal      VESKBootLock / VESKBootUnlock / VESKBootSemWait /
//   VESKBootSemSignal semget                          VESKBootSemGet: "1" or "0" devmount=DEV,DIR
//   VESKBootDevMount semval                          the boot semaphore's value, "none" without a
//   set flag                            the install-flag file's text, "\n" as "|" mounted=DIR
//   "<device> <fstype>" of the top mount on DIR, or "none" exclopen=DEV                    hold DEV
//   open exclusively until the probe ends setflag=TEXT                    write TEXT to the
//   install-flag file as the kernel would ls=DIR                          the sorted names in DIR,
//   comma-separated touch=PATH  await=PATH          create a file / wait (30 s at most) for one
//   sleep=MS  clock                 pause / print CLOCK_MONOTONIC in ms
//   child=STEP[+STEP...]            run the steps in a forked child, wait for it
//   verify=DIR                      VESKBootVerifyPatch
//   check=DIR[,strict]              CksumCheckDir: the code in hex
//   sample=PATH[,POS]               CksumSample: "<rc> <pos> <sum> <size>"
//   writeentry=PATH                 CksumWriteEntry: "1" or "0"
//   sublist=LIST                    CksumSubListCreate
//   subappend=NAME,SRC,LIST         CksumSubListAppend
#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "probe_util.h"
#include "vlibc.h"

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

long NowMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

std::string SemVal() {
    const int id = semget(kBootSemKey, 1, 0);
    if (id < 0) return "none";
    return std::to_string(semctl(id, 0, GETVAL));
}

std::string Flag() {
    std::ifstream in(kBootInstallFlagPath, std::ios::binary);
    if (!in) return "missing";
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(s.begin(), s.end(), '\n', '|');
    return s;
}

std::string Await(const std::string& path) {
    for (int i = 0; i < 3000; ++i) {
        if (access(path.c_str(), F_OK) == 0) return "ok";
        usleep(10000);
    }
    return "timeout";
}

std::string Step(const std::string& step);

std::string Child(const std::string& steps) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return "fork-failed";
    if (pid == 0) {
        for (const auto& s : Split(steps, '+'))
            std::printf("  %s %s\n", s.c_str(), Step(s).c_str());
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return "done";
}

std::string Step(const std::string& step) {
    const size_t eq = step.find('=');
    const std::string op = step.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : step.substr(eq + 1);
    const std::vector<std::string> a = Split(arg, ',');
    const char* dev = arg.empty() ? nullptr : arg.c_str();
    const auto num = [](long l) { return std::to_string(l); };

    if (op == "mount") return num(VESKBootPartSwitch(dev, 1));
    if (op == "unmount") return num(VESKBootPartSwitch(dev, 0));
    if (op == "bootmount") return num(VESKBootPartMount());
    if (op == "bootunmount") return num(VESKBootPartUnmount());
    if (op == "factorymount") return num(VESKFactoryPartMount());
    if (op == "factoryunmount") return num(VESKFactoryPartUnmount());
    if (op == "efimount") return num(VESKEfiPartSwitch(1));
    if (op == "efiunmount") return num(VESKEfiPartSwitch(0));
    if (op == "lock") return num(VESKBootLock());
    if (op == "unlock") return num(VESKBootUnlock());
    if (op == "wait") return num(VESKBootSemWait());
    if (op == "signal") return num(VESKBootSemSignal());
    if (op == "semget") {
        int id = -1;
        return num(VESKBootSemGet(&id));
    }
    if (op == "devmount" && a.size() == 2) return num(VESKBootDevMount(a[0].c_str(), a[1].c_str()));
    if (op == "semval") return SemVal();
    if (op == "flag") return Flag();
    if (op == "mounted") return Mounted(arg);
    if (op == "ls") return Ls(arg);
    if (op == "exclopen")
        return open(arg.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC) >= 0 ? "ok" : "error";
    if (op == "setflag") {
        std::ofstream out(kBootInstallFlagPath, std::ios::binary | std::ios::trunc);
        out << arg << "\n";
        return out ? "ok" : "error";
    }
    if (op == "touch") {
        const int fd = open(arg.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return "error";
        close(fd);
        return "ok";
    }
    if (op == "await") return Await(arg);
    if (op == "sleep") {
        usleep(static_cast<useconds_t>(std::atol(arg.c_str())) * 1000);
        return "ok";
    }
    if (op == "clock") return num(NowMs());
    if (op == "child") return Child(arg);
    if (op == "verify") return num(VESKBootVerifyPatch(arg.c_str()));
    if (op == "check" && !a.empty()) {
        char buf[16];
        std::snprintf(
            buf, sizeof buf, "0x%04X",
            static_cast<unsigned>(CksumCheckDir(a[0].c_str(), a.size() > 1 && a[1] == "strict")));
        return buf;
    }
    if (op == "sample" && !a.empty()) {
        long pos = a.size() > 1 ? std::atol(a[1].c_str()) : -1;
        long sum = -1;
        long size = -1;
        const int rc = CksumSample(a[0].c_str(), &pos, &sum, &size);
        return num(rc) + " " + num(pos) + " " + num(sum) + " " + num(size);
    }
    if (op == "writeentry") return num(CksumWriteEntry(arg.c_str()) ? 1 : 0);
    if (op == "sublist") return num(CksumSubListCreate(arg.c_str()));
    if (op == "subappend" && a.size() == 3)
        return num(CksumSubListAppend(a[0].c_str(), a[1].c_str(), a[2].c_str()));
    return "unknown-step";
}

}  // namespace

int main(int argc, char** argv) {
    // The library's messages go to the device's log under this name.
    openlog("boot_probe", 0, LOG_USER);
    for (int i = 1; i < argc; ++i) {
        std::printf("%s %s\n", argv[i], Step(argv[i]).c_str());
        std::fflush(stdout);
    }
    return 0;
}
