// output_file_test.cpp -- the output file: renamed into place only on success,
// nothing left behind on failure or on a signal, "-" and devices written in place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/output_file.h"

namespace fs = std::filesystem;
using inkband::host::OutputFile;

namespace {

class OutputFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("inkband-output-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string slurp(const fs::path &path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static bool put(OutputFile &out, const std::string &text) {
        return out.write(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    }

    fs::path dir;
};

TEST_F(OutputFileTest, ReplacesTheTargetOnlyOnCommit) {
    const std::string path = (dir / "out.prn").string();
    std::ofstream(path) << "old";
    std::string error;
    {
        OutputFile failed;  // dropped without commit: the old file stays, no temporary
        ASSERT_TRUE(failed.open(path, error)) << error;
        ASSERT_TRUE(put(failed, "new"));
        EXPECT_EQ(files().size(), 2u);  // the target and the temporary beside it
    }
    EXPECT_EQ(files(), std::vector<std::string>{"out.prn"});
    EXPECT_EQ(slurp(path), "old");
    {
        OutputFile out;
        ASSERT_TRUE(out.open(path, error)) << error;
        ASSERT_TRUE(put(out, "new"));
        EXPECT_EQ(slurp(path), "old");  // unchanged until commit
        ASSERT_TRUE(out.commit(error)) << error;
    }
    EXPECT_EQ(files(), std::vector<std::string>{"out.prn"});
    EXPECT_EQ(slurp(path), "new");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

TEST_F(OutputFileTest, MissingFolderOrFolderTargetIsAClearError) {
    struct Case {
        std::string path;     // target
        const char *message;  // part of the error
    };
    const Case cases[] = {
        {(dir / "nodir" / "out.prn").string(), "/nodir does not exist"},
        {dir.string(), "is a folder"},
    };
    for (const Case &c : cases) {
        OutputFile out;
        std::string error;
        EXPECT_FALSE(out.open(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.path + ": cannot create the output"), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    EXPECT_TRUE(files().empty());
}

TEST_F(OutputFileTest, StandardOutputAndDevicesAreWrittenInPlace) {
    // "-": the bytes reach file descriptor 1, here redirected to a file.
    const fs::path captured = dir / "stdout";
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    std::string error;
    bool ok;
    {
        OutputFile out;
        ok = out.open("-", error) && put(out, "stream") && out.commit(error);
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(slurp(captured), "stream");
    EXPECT_EQ(files(), std::vector<std::string>{"stdout"});

    // A device keeps its name: no temporary beside it, no rename over it.
    OutputFile null;
    ASSERT_TRUE(null.open("/dev/null", error)) << error;
    ASSERT_TRUE(put(null, "gone"));
    ASSERT_TRUE(null.commit(error)) << error;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A signal while writing removes the temporary and still ends the process by
// that signal, so the caller sees why it stopped.
TEST_F(OutputFileTest, SignalRemovesTheTemporaryAndEndsTheProcess) {
    for (int sig : {SIGINT, SIGTERM}) {
        const std::string path = (dir / "out.prn").string();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            OutputFile out;
            std::string error;
            if (!out.open(path, error) || !put(out, "partial")) _exit(3);
            raise(sig);
            _exit(4);  // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(files().empty()) << files().front();
    }
}

}  // namespace
