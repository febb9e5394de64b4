/* The device's /usr/bin/cksum: accepts "-o 3" (the POSIX CRC, which is what
 * the real cksum computes by default) and refuses other algorithms, records
 * the call as every stand-in does, and runs the real program. Native, because
 * list checks call it once per entry and a Python start costs ten times the
 * checksum of a small file.
 *
 * When a test has scripted cksum (a .cfg exists), the Python stand-in
 * answers instead, with the same records.
 *
 * Records: /run/devsim/standin/usr%bin%cksum.calls, marshal data of
 * {"argv", "cwd", "pid", "env", "index"}; the call count in ".count". */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

#define DIR_ "/run/devsim/standin/"
#define KEY "usr%bin%cksum"
#define REAL "/usr/lib/devsim/real/" KEY
#define PYTHON_STANDIN "/usr/lib/devsim/standin_cksum.py"

struct buf {
    char *p;
    size_t len, cap;
};

static int put(struct buf *b, const void *data, size_t n) {
    if (b->len + n > b->cap) {
        size_t cap = b->cap ? b->cap * 2 : 4096;
        while (cap < b->len + n) cap *= 2;
        char *p = realloc(b->p, cap);
        if (!p) return -1;
        b->p = p;
        b->cap = cap;
    }
    memcpy(b->p + b->len, data, n);
    b->len += n;
    return 0;
}

static int put_i32(struct buf *b, char type, int32_t v) {
    unsigned char le[5] = {(unsigned char)type, (unsigned char)v, (unsigned char)(v >> 8),
                           (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
    return type ? put(b, le, 5) : put(b, le + 1, 4);
}

/* marshal's str: 'u', 32-bit length, UTF-8 bytes. */
static int put_str(struct buf *b, const char *s, size_t n) {
    return put_i32(b, 'u', (int32_t)n) || put(b, s, n);
}

static int put_key(struct buf *b, const char *s) { return put_str(b, s, strlen(s)); }

static int record(int argc, char **argv) {
    struct buf b = {0};
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    int fail = put(&b, "{", 1);
    fail |= put_key(&b, "argv") || put(&b, "[", 1) || put_i32(&b, 0, argc);
    for (int i = 0; i < argc; ++i) fail |= put_key(&b, argv[i]);
    fail |= put_key(&b, "cwd") || put_key(&b, cwd);
    fail |= put_key(&b, "pid") || put_i32(&b, 'i', (int32_t)getpid());
    fail |= put_key(&b, "env") || put(&b, "{", 1);
    for (char **e = environ; e && *e; ++e) {
        const char *eq = strchr(*e, '=');
        if (!eq) continue;
        fail |= put_str(&b, *e, (size_t)(eq - *e)) || put_key(&b, eq + 1);
    }
    fail |= put(&b, "0", 1);
    if (fail) return -1;

    (void)mkdir("/run/devsim", 0755);
    (void)mkdir(DIR_, 0755);
    int fd = open(DIR_ KEY ".calls", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return -1;
    long index = 0;
    FILE *c = fopen(DIR_ KEY ".count", "re");
    if (c) {
        if (fscanf(c, "%ld", &index) != 1) index = 0;
        fclose(c);
    }
    fail = put_key(&b, "index") || put_i32(&b, 'i', (int32_t)index) || put(&b, "0", 1);
    if (!fail) fail = write(fd, b.p, b.len) != (ssize_t)b.len;
    c = fopen(DIR_ KEY ".count", "we");
    if (c) {
        fprintf(c, "%ld", index + 1);
        fclose(c);
    }
    close(fd);
    free(b.p);
    return fail ? -1 : 0;
}

int main(int argc, char **argv) {
    if (access(DIR_ KEY ".cfg", F_OK) == 0) {
        char **args = calloc((size_t)argc + 4, sizeof *args);
        if (!args) return 1;
        args[0] = "python3";
        args[1] = "-IS";
        args[2] = PYTHON_STANDIN;
        for (int i = 0; i < argc; ++i) args[3 + i] = argv[i];
        execv("/usr/bin/python3", args);
        perror("cksum: python3");
        return 127;
    }
    if (record(argc, argv) != 0) fprintf(stderr, "cksum: cannot record the call\n");
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "-o") == 0) {
        const char *algo = argc > 2 ? argv[2] : "";
        if (strcmp(algo, "3") != 0) {
            fprintf(stderr, "cksum: -o %s: not supported\n", algo);
            return 1;
        }
        first = argc > 2 ? 3 : 2;
    }
    char **args = calloc((size_t)argc + 2, sizeof *args);
    if (!args) return 1;
    args[0] = REAL;
    int n = 1;
    for (int i = first; i < argc; ++i) args[n++] = argv[i];
    execv(REAL, args);
    fprintf(stderr, "cksum: %s: %s\n", REAL, strerror(errno));
    return 127;
}
