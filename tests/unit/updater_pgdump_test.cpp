/*
 * Tests the embedded pg dump shell script, both its exact bytes and how UPDTWritePgDumpScript
 * writes it. Whatever sits at the target (nothing, a stale file, a link, a dangling link or an
 * empty directory), the result must be a fresh regular file with mode 0700 and exactly the
 * script's bytes. Nothing may be written through a link. A non-empty directory in the way must
 * make the call fail and stay intact.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "updater.h"
#include "updater_test_util.h"

namespace {

TEST(UpdtPgDumpScript, ExactBytes) {
    // Built from pointer plus length, so the length constant is checked along with the content.
    // Each script line ends with a blank before the newline.
    const std::string script(kUPDTPgDumpScript, kUPDTPgDumpScriptLen);
    EXPECT_EQ(script.size(), 431u);
    EXPECT_EQ(script,
              "#!/bin/sh \n"
              "_PGDATA=/var/services/pgsql \n"
              "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
              "if [ -f /usr/vesk/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
              "\tPGSQL_SCRIPT=\"/usr/vesk/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
              "else \n"
              "\tPGSQL_SCRIPT=\"/usr/vesk/etc.defaults/rc.sysv/pgsql.sh\" \n"
              "fi \n"
              "${PGSQL_SCRIPT} start \n"
              "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
              "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
              "${PGSQL_SCRIPT} stop \n");
}

TEST(UpdtPgDumpScript, MadeAfreshWithMode0700WhateverWasThere) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // victim is the file a planted link points to, and it must still read "keep me" afterwards.
    // dangling names a target that must not come into being.
    const std::string victim = dir / "victim";
    const std::string dangling = dir / "created-by-link";
    const std::string path = dir / ".@DDPGDUMP.sh";
    const std::string want(kUPDTPgDumpScript, kUPDTPgDumpScriptLen);

    struct Case {
        const char* name;
        void (*plant)(const std::string& path, const std::string& victim,
                      const std::string& dangling);
    };
    const Case kCases[] = {
        {"nothing", [](const std::string&, const std::string&, const std::string&) {}},
        {"stale script",
         [](const std::string& p, const std::string&, const std::string&) {
             // This stale file is longer than the script and has mode 0777, so any leftover tail
             // bytes or kept permission bits would fail the checks below.
             WriteFile(p,
                       "#!/bin/sh\nrm -rf /\n# a much longer stale script than ours ..."
                       "................................................................"
                       "................................................................"
                       "................................................................"
                       "................................................................"
                       "................................................................"
                       "................................................................");
             ::chmod(p.c_str(), 0777);
         }},
        {"link to a file", [](const std::string& p, const std::string& v,
                              const std::string&) { ::symlink(v.c_str(), p.c_str()); }},
        {"dangling link", [](const std::string& p, const std::string&,
                             const std::string& d) { ::symlink(d.c_str(), p.c_str()); }},
        {"empty directory", [](const std::string& p, const std::string&,
                               const std::string&) { ::mkdir(p.c_str(), 0777); }},
    };
    // Each case plants something at the path, runs the writer, checks the result, then unlinks the
    // path so the next case starts from nothing.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteFile(victim, "keep me");
        c.plant(path, victim, dangling);
        ASSERT_EQ(UPDTWritePgDumpScript(path.c_str()), 0);
        struct stat st {};
        // lstat is used rather than stat, so a link left at the path shows up as a link and fails
        // S_ISREG.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask keeps the setuid, setgid and sticky bits as well as the permissions, so exactly
        // 0700 is required.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(ReadFile(path), want);
        EXPECT_EQ(ReadFile(victim), "keep me");
        EXPECT_FALSE(UpdtLexists(dangling));
        ::unlink(path.c_str());
    }
}

TEST(UpdtPgDumpScript, NonEmptyDirectoryInTheWayFails) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / ".@DDPGDUMP.sh";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    WriteFile(path + "/inside", "x");
    EXPECT_EQ(UPDTWritePgDumpScript(path.c_str()), -1);
    EXPECT_EQ(ReadFile(path + "/inside"), "x");
}

}  // namespace
