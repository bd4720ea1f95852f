#pragma once
// Fixture for tests that run kivo-sim as a user does: a scratch folder of the test's own, and the
// program's exit status, standard output and standard error.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct SimResult {
    int status;
    std::string out;
    std::string err;
};

class SimProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("kivo-sim-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static std::string slurp(const std::filesystem::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // kivo-sim with these arguments, no standard input.
    SimResult sim(const std::string &args)
    {
        const std::filesystem::path out = dir / "stdout", err = dir / "stderr";
        const std::string cmd =
            std::string(KIVO_SIM) + " " + args + " </dev/null >" + out.string() + " 2>" + err.string();
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }

    // kivo-sim started in the background with these arguments, no standard input; its output
    // goes to files in the scratch folder. `sigint_ignored`: as a shell starts a background job
    // (SIGINT ignored).
    struct Background {
        pid_t pid = -1;
        std::filesystem::path out, err;
    };
    Background start(const std::string &args, bool sigint_ignored = false)
    {
        const std::string n = std::to_string(++started_);
        Background b{-1, dir / ("bg-stdout-" + n), dir / ("bg-stderr-" + n)};
        const std::string cmd = "exec " + std::string(KIVO_SIM) + " " + args + " </dev/null >" + b.out.string() +
                                " 2>" + b.err.string();
        b.pid = ::fork();
        if (b.pid == 0) {
            if (sigint_ignored) {
                ::signal(SIGINT, SIG_IGN);
            }
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        return b;
    }
    // Waits up to `seconds` for `text` on its standard error; what stderr holds then.
    static std::string wait_for_err(const Background &b, const std::string &text, double seconds = 20)
    {
        std::string err;
        for (int i = 0; i < seconds * 50 && (err = slurp(b.err)).find(text) == std::string::npos; ++i) {
            ::usleep(20000);
        }
        return err;
    }
    // Sends the signal (none: lets it end by itself) and returns the exit status and output; a
    // program still running after `seconds` is killed, and its status is -1.
    static SimResult finish(Background &b, int signal = 0, double seconds = 30)
    {
        if (signal != 0) {
            ::kill(b.pid, signal);
        }
        int raw = 0;
        pid_t done = 0;
        for (int i = 0; i < seconds * 50 && (done = ::waitpid(b.pid, &raw, WNOHANG)) == 0; ++i) {
            ::usleep(20000);
        }
        if (done == 0) {
            ::kill(b.pid, SIGKILL);
            ::waitpid(b.pid, &raw, 0);
            raw = -1;
        }
        b.pid = -1;
        return {raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(b.out), slurp(b.err)};
    }
    // The answer of `curl -s` with these arguments.
    static std::string curl(const std::string &args)
    {
        std::string answer;
        if (std::FILE *p = ::popen(("curl -s " + args).c_str(), "r")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) {
                answer.append(chunk, n);
            }
            ::pclose(p);
        }
        return answer;
    }

    std::filesystem::path dir;

private:
    unsigned started_ = 0;
};
