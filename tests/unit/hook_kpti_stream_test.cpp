// The bounded formatter and the whole-stream reader of the KPTI sync.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "hooks/hook_kpti_sync.h"
#include "log_capture.h"

namespace {

std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& l : LogCaptureLines()) {
        EXPECT_EQ(l.priority, LOG_ERR) << l.text;
        // "updater_hook_pre_lib:<line> <text>"
        const auto sp = l.text.find(' ');
        EXPECT_EQ(l.text.rfind("updater_hook_pre_lib:", 0), 0u) << l.text;
        out.push_back(l.text.substr(sp + 1));
    }
    return out;
}

}  // namespace

TEST(UPDTFormatBounded, FitsWithTerminatorOnly) {
    char buf[kKPTIBufSize];
    const std::string s511(511, 'a');
    EXPECT_EQ(UPDTFormatBounded(buf, "%s", s511.c_str()), 511);
    EXPECT_EQ(std::string(buf), s511);
    const std::string s512(512, 'b');
    EXPECT_EQ(UPDTFormatBounded(buf, "%s", s512.c_str()), -1);
    EXPECT_EQ(UPDTFormatBounded(buf, "API_REQ %8d%s", 4242, "x"), 17);
    EXPECT_STREQ(buf, "API_REQ     4242x");
}

// Output sizes around the 1024-byte blocks: the buffer grows on a full block,
// and a read of 0 bytes at the end still gives the terminated text.
TEST(UPDTReadStreamAll, ReadsAnySizeWhole) {
    for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
        SCOPED_TRACE(size);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('A' + i % 26);
        std::thread writer([&] {
            size_t off = 0;
            while (off < data.size()) {
                const ssize_t n = write(fds[1], data.data() + off, data.size() - off);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            close(fds[1]);
        });
        FILE* fp = fdopen(fds[0], "r");
        char* buf = nullptr;
        LogCaptureClear();
        EXPECT_EQ(UPDTReadStreamAll(fp, &buf), size + 1);
        writer.join();
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(std::string(buf, size), data);
        EXPECT_EQ(buf[size], '\0');
        EXPECT_TRUE(Texts().empty());
        free(buf);
        fclose(fp);
    }
}

TEST(UPDTReadStreamAll, RefusesBadParametersAndReadErrors) {
    char* held = strdup("x");
    char* none = nullptr;
    LogCaptureClear();
    EXPECT_EQ(UPDTReadStreamAll(nullptr, &none), 0u);
    EXPECT_EQ(UPDTReadStreamAll(stdin, nullptr), 0u);
    EXPECT_EQ(UPDTReadStreamAll(stdin, &held), 0u);
    EXPECT_STREQ(held, "x");  // an occupied place is left alone
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"Bad parameters", "Bad parameters", "Bad parameters"}));
    free(held);

    // A stream that cannot be read: the buffer is dropped, nothing stored.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const int fd = fds[1];
    FILE* wr = fdopen(fd, "w");
    LogCaptureClear();
    EXPECT_EQ(UPDTReadStreamAll(wr, &none), 0u);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0].rfind("Can't read from pipe: ", 0), 0u) << Texts()[0];
    fclose(wr);
}
