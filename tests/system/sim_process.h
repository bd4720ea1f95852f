#pragma once
// Fixture for tests that run kivo-sim as a user does: a scratch folder of the test's own, and the
// program's exit status, standard output and standard error.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

    std::filesystem::path dir;
};
