// The editor tests make real components, which on Linux need an X display. When none is set, the
// test binary starts its own virtual display (Xvfb picks a free number and reports it on a pipe)
// and stops it when the tests end.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
class VirtualDisplay : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") != nullptr && *std::getenv ("DISPLAY") != 0)
            return;

        int fds[2];
        ASSERT_EQ (pipe (fds), 0);
        server = fork();
        ASSERT_GE (server, 0);
        if (server == 0)
        {
            close (fds[0]);
            const std::string fd = std::to_string (fds[1]);
            execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp", (char*) nullptr);
            _exit (127);
        }
        close (fds[1]);

        std::string number;
        char c = 0;
        while (read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (fds[0]);
        ASSERT_FALSE (number.empty()) << "Xvfb did not start";
        setenv ("DISPLAY", (":" + number).c_str(), 1);
    }

    void TearDown() override
    {
        if (server > 0)
        {
            kill (server, SIGTERM);
            waitpid (server, nullptr, 0);
            server = 0;
        }
    }

private:
    pid_t server = 0;
};

const auto* const display = ::testing::AddGlobalTestEnvironment (new VirtualDisplay());
} // namespace
