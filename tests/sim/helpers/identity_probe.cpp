// Drives the HA state queries, the device identity and feature flags, and the
// volume and filesystem operations for the simulator tests, which run it
// inside a device. The arguments are a sequence of steps, a verb and its
// arguments each; every step prints lines on stdout, texts in brackets with
// non-printable bytes escaped ("\n", "\x01"):
//
//   ha_is_running | ha_is_active_role | ha_is_cluster_stack_up |
//   ha_get_cluster_state | ha_has_passive_server         "<verb>=R"
//   ha_get_node_state WHICH                              "ha_get_node_state WHICH=R"
//   ha_read_node_status NAME                             "ha_read_node_status=0xFLAGS"
//   ha_conf_get TYPE IDX SIZE                            "ha_conf_get rc=R value=[V]"
//   ha_get_local_hostname                                "ha_get_local_hostname rc=R name=[N]"
//   ha_get_sn CUSTOM SIZE                                "ha_get_sn rc=R err=0xCODE sn=[S]"
//   conf_ali_vos | conf_plugbox | conf_support_raid |
//   conf_support_dual_head | conf_systemdr_running |
//   gluster_role_get | gluster_role | gluster_is_storage_node   "<verb>=R"
//   conf_defaults_key_is_yes KEY                         "conf_defaults_key_is_yes=R"
//   hw_serial SIZE | serial SIZE                         "<verb> rc=R err=0xCODE sn=[S]"
//   gluster_conf_get KEY SIZE                            "gluster_conf_get rc=R value=[V]"
//   volume_table                                         "row dev=[..] mount=[..] status=S task=T
//   container=C location=0xL" ..., "end rc=R err=0xCODE" vol_info FIRST INCLUDE | vol_all FIRST
//   MASK INCLUDE  "vol number=N type=0xT container=C fs=F dev=[..] mounted=M mount=[..] avail=A
//   total=T writable=W" ..., "end err=0xCODE" vol_attr PATH "vol_attr rc=R attr=A" vol_gluster PATH
//   "vol_gluster=R" vol_parse PATH                                       "vol_parse rc=R number=N
//   type=0xT" vol_root PATH                                        "vol_root rc=R root=[..]
//   type=0xT" fs_info PATH                                         "fs_info rc=R path=[..]
//   source=[..] avail=A total=T state=S type=T" fs_info_all PATH... -- "fs_info_all rc=R", then per
//   slot "slot I path=[..] ..." or "slot I none" fs_path_enum PREFIX|- MODE|- "fs_path_enum rc=R",
//   then "path [..]" per mount point fs_avail PATH "fs_avail=BYTES" write PATH TEXT | remove PATH
//   "write rc=R" | "remove rc=R" clear                                                clears the
//   error slot, prints "clear"
// Numbers take C notation (0x3). Exit status 0, or 2 for a bad step.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ha/ha.h"
#include "probe_util.h"
#include "vlibc.h"

namespace {

unsigned Code() { return static_cast<unsigned>(VLIBCErrorCodeGet()); }
long Num(const char* s) { return std::strtol(s, nullptr, 0); }

void PrintVols(const VolumeInfo* v) {
    for (; v; v = v->pNext) {
        std::printf(
            "vol number=%d type=0x%x container=%d fs=%d dev=%s mounted=%d mount=%s avail=%" PRIu64
            " total=%" PRIu64 " writable=%d\n",
            v->nNumber, static_cast<unsigned>(v->nType), v->nContainer, v->nFSType,
            Esc(v->szDevPath).c_str(), v->blMounted, Esc(v->szMountPath).c_str(), v->ullAvail,
            v->ullTotal, v->blWritable);
    }
    std::printf("end err=0x%04X\n", Code());
}

void PrintFS(const char* prefix, const FS_INFO* f) {
    std::printf("%s path=%s source=%s avail=%" PRIu64 " total=%" PRIu64 " state=%d type=%d\n",
                prefix, Esc(f->szPath).c_str(), Esc(f->szSource).c_str(), f->ullAvail, f->ullTotal,
                f->nState, f->nType);
}

// Runs the step at argv[i]; returns the index of the next step, or -1.
int Step(int argc, char** argv, int i) {
    const std::string verb = argv[i];
    auto need = [&](int n) { return i + n < argc; };
    auto simple = [&](const char* name, int rc) { std::printf("%s=%d\n", name, rc); };

    if (verb == "ha_is_running") return simple("ha_is_running", ha_is_running()), i + 1;
    if (verb == "ha_is_active_role") return simple("ha_is_active_role", ha_is_active_role()), i + 1;
    if (verb == "ha_is_cluster_stack_up")
        return simple("ha_is_cluster_stack_up", ha_is_cluster_stack_up()), i + 1;
    if (verb == "ha_get_cluster_state")
        return simple("ha_get_cluster_state", ha_get_cluster_state()), i + 1;
    if (verb == "ha_has_passive_server")
        return simple("ha_has_passive_server", ha_has_passive_server()), i + 1;
    if (verb == "ha_get_node_state" && need(1)) {
        const int which = static_cast<int>(Num(argv[i + 1]));
        std::printf("ha_get_node_state %d=%d\n", which, ha_get_node_state(which));
        return i + 2;
    }
    if (verb == "ha_read_node_status" && need(1)) {
        std::printf("ha_read_node_status=0x%x\n",
                    static_cast<unsigned>(ha_read_node_status(argv[i + 1])));
        return i + 2;
    }
    if (verb == "ha_conf_get" && need(3)) {
        char buf[4096] = "";
        const int size = static_cast<int>(Num(argv[i + 3]));
        const int rc =
            ha_conf_get(static_cast<int>(Num(argv[i + 1])), static_cast<int>(Num(argv[i + 2])),
                        size > 0 ? buf : nullptr, size);
        std::printf("ha_conf_get rc=%d value=%s\n", rc, Esc(buf).c_str());
        return i + 4;
    }
    if (verb == "ha_get_local_hostname") {
        char buf[64] = "";
        const int rc = ha_get_local_hostname(buf);
        std::printf("ha_get_local_hostname rc=%d name=%s\n", rc, Esc(buf).c_str());
        return i + 1;
    }
    if (verb == "ha_get_sn" && need(2)) {
        char buf[256];
        std::memset(buf, 0, sizeof(buf));
        const int rc = ha_get_sn(static_cast<int>(Num(argv[i + 1])), buf,
                                 static_cast<size_t>(Num(argv[i + 2])));
        std::printf("ha_get_sn rc=%d err=0x%04X sn=%s\n", rc, Code(), Esc(buf).c_str());
        return i + 3;
    }

    if (verb == "conf_ali_vos") return simple("conf_ali_vos", VESKConfAliVos()), i + 1;
    if (verb == "conf_plugbox") return simple("conf_plugbox", VESKConfPlugbox()), i + 1;
    if (verb == "conf_support_raid")
        return simple("conf_support_raid", VESKConfSupportRaid()), i + 1;
    if (verb == "conf_support_dual_head")
        return simple("conf_support_dual_head", VESKConfSupportDualHead()), i + 1;
    if (verb == "conf_systemdr_running")
        return simple("conf_systemdr_running", VESKConfSystemDRRunning()), i + 1;
    if (verb == "gluster_role_get")
        return simple("gluster_role_get", VESKGlusterfsRoleGet()), i + 1;
    if (verb == "gluster_role") return simple("gluster_role", VESKGlusterfsRole()), i + 1;
    if (verb == "gluster_is_storage_node")
        return simple("gluster_is_storage_node", VESKGlusterfsIsStorageNode()), i + 1;
    if (verb == "conf_defaults_key_is_yes" && need(1)) {
        return simple("conf_defaults_key_is_yes", VESKConfDefaultsKeyIsYes(argv[i + 1])), i + 2;
    }
    if ((verb == "hw_serial" || verb == "serial") && need(1)) {
        char buf[256];
        std::memset(buf, '#', sizeof(buf));
        buf[sizeof(buf) - 1] = '\0';
        const int size = static_cast<int>(Num(argv[i + 1]));
        const int rc = verb == "serial" ? VESKBoxInfoGetSerialNumber(buf, size)
                                        : VESKBoxInfoGetHwSerialNumber(buf, size);
        // Bytes the call did not write still read '#'.
        std::printf("%s rc=%d err=0x%04X sn=%s\n", verb.c_str(), rc, Code(), Esc(buf).c_str());
        return i + 2;
    }
    if (verb == "gluster_conf_get" && need(2)) {
        char buf[256] = "";
        const int rc = VESKGlusterfsConfGet(argv[i + 1], buf, static_cast<int>(Num(argv[i + 2])));
        std::printf("gluster_conf_get rc=%d value=%s\n", rc, Esc(buf).c_str());
        return i + 3;
    }

    if (verb == "volume_table") {
        VolumeTableRow* rows = nullptr;
        const int rc = VESKVolumeTableEnum(&rows, nullptr);
        for (const VolumeTableRow* r = rows; r; r = r->pNext) {
            std::printf("row dev=%s mount=%s status=%d task=%d container=%d location=0x%x\n",
                        Esc(r->szDevPath).c_str(), Esc(r->szMountPoint).c_str(), r->nStatus,
                        r->nTask, r->nContainer, static_cast<unsigned>(r->nLocation));
        }
        std::printf("end rc=%d err=0x%04X\n", rc, Code());
        VESKVolumeTableFree(rows);
        return i + 1;
    }
    if (verb == "vol_info" && need(2)) {
        VolumeInfo* v = VESKVolumeMountVolInfoEnum(static_cast<int>(Num(argv[i + 1])),
                                                   static_cast<int>(Num(argv[i + 2])));
        PrintVols(v);
        VESKVolumeInfoListFree(v);
        return i + 3;
    }
    if (verb == "vol_all" && need(3)) {
        VolumeInfo* v = VESKVolumeMountVolAllEnum(static_cast<int>(Num(argv[i + 1])),
                                                  static_cast<int>(Num(argv[i + 2])),
                                                  static_cast<int>(Num(argv[i + 3])));
        PrintVols(v);
        VESKVolumeInfoListFree(v);
        return i + 4;
    }
    if (verb == "vol_attr" && need(1)) {
        int attr = -99;
        const int rc = VESKVolumeAttributeGet(argv[i + 1], &attr);
        std::printf("vol_attr rc=%d attr=%d\n", rc, attr);
        return i + 2;
    }
    if (verb == "vol_gluster" && need(1))
        return simple("vol_gluster", VESKVolumeIsUsedByGlusterfs(argv[i + 1])), i + 2;
    if (verb == "vol_parse" && need(1)) {
        VolumePath vp{-1, -1};
        const int rc = VESKVolumePathParse(argv[i + 1], &vp);
        std::printf("vol_parse rc=%d number=%d type=0x%x\n", rc, vp.nNumber,
                    static_cast<unsigned>(vp.nType));
        return i + 2;
    }
    if (verb == "vol_root" && need(1)) {
        VolumePathRoot r{};
        const int rc = VESKVolumePathRootGet(argv[i + 1], &r);
        std::printf("vol_root rc=%d root=%s type=0x%x\n", rc, Esc(r.szRoot).c_str(),
                    static_cast<unsigned>(r.nType));
        return i + 2;
    }

    if (verb == "fs_info" && need(1)) {
        FS_INFO* f = nullptr;
        const int rc = VESKFSInfoGet(argv[i + 1], &f);
        if (f) {
            PrintFS(("fs_info rc=" + std::to_string(rc)).c_str(), f);
        } else {
            std::printf("fs_info rc=%d none\n", rc);
        }
        VESKFSInfoFree(f);
        return i + 2;
    }
    if (verb == "fs_info_all") {
        SzList* paths = VLIBCSzListAlloc(0);
        int j = i + 1;
        for (; j < argc && std::strcmp(argv[j], "--") != 0; ++j)
            (void)VLIBCSzListAppend(&paths, argv[j]);
        FS_INFO** rgp = nullptr;
        const int rc = FSInfoGetAll(paths, &rgp);
        std::printf("fs_info_all rc=%d\n", rc);
        for (int k = 0; rgp && k < paths->nCount; ++k) {
            const std::string slot = "slot " + std::to_string(k);
            if (rgp[k]) {
                PrintFS(slot.c_str(), rgp[k]);
            } else {
                std::printf("%s none\n", slot.c_str());
            }
        }
        FSInfoFreeAll(rgp, paths->nCount);
        VLIBCSzListFree(paths);
        return j < argc ? j + 1 : j;
    }
    if (verb == "fs_path_enum" && need(2)) {
        const bool noFilter = std::strcmp(argv[i + 2], "-") == 0;
        const FSPathFilter f{std::strcmp(argv[i + 1], "-") == 0 ? nullptr : argv[i + 1],
                             noFilter ? 0 : static_cast<int>(Num(argv[i + 2]))};
        SzList* l = VLIBCSzListAlloc(0);
        const int rc = VESKFSPathEnum(noFilter && !f.szPrefix ? nullptr : &f, &l);
        std::printf("fs_path_enum rc=%d\n", rc);
        for (int k = 0; k < l->nCount; ++k) std::printf("path %s\n", Esc(l->rgsz[k]).c_str());
        VLIBCSzListFree(l);
        return i + 3;
    }
    if (verb == "fs_avail" && need(1)) {
        std::printf("fs_avail=%" PRIu64 "\n", VESKFSGetFSAvailSize(argv[i + 1]));
        return i + 2;
    }

    if (verb == "write" && need(2)) {
        FILE* fp = std::fopen(argv[i + 1], "w");
        const int rc = fp && std::fputs(argv[i + 2], fp) >= 0 ? 0 : -1;
        if (fp) std::fclose(fp);
        std::printf("write rc=%d\n", rc);
        return i + 3;
    }
    if (verb == "remove" && need(1)) {
        std::printf("remove rc=%d\n", std::remove(argv[i + 1]));
        return i + 2;
    }
    if (verb == "clear") {
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        std::printf("clear\n");
        return i + 1;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Lines leave in order even when a step ends up killing the process.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc;) {
        const int next = Step(argc, argv, i);
        if (next < 0) {
            std::fprintf(stderr, "bad step at %s\n", argv[i]);
            return 2;
        }
        i = next;
    }
    return 0;
}
