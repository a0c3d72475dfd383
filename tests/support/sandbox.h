#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::test {

// One recorded call of a stand-in program (see tests/sandbox/standin.cpp).
struct StandInCall {
    std::string program;
    int call = 0;  // counts this program's calls from 1
    std::vector<std::string> argv;
    std::string cwd;
    std::map<std::string, std::optional<std::string>> env;  // only the names asked for
};

// What a stand-in prints and returns. The first matching rule wins; a call
// that matches none prints nothing and exits 0.
struct StandInRule {
    std::string program;
    int call = 0;          // 0 matches every call
    std::string contains;  // substring of the arguments joined by blanks; "" matches all
    int exit = 0;
    std::string output;        // written to standard output
    std::string error_output;  // written to standard error, after the output
    bool echo = false;         // then the arguments and the environment, one a line, on standard output
    std::string run;           // then the call becomes "sh -c run", whose output and status are the call's
};

// The stand-ins' rules and call log under a root: "/" from inside a sandbox,
// the sandbox's root directory from outside.
class StandIns {
  public:
    explicit StandIns(std::filesystem::path root = "/");

    void AddRule(const StandInRule& rule) const;
    void RecordEnv(const std::vector<std::string>& names) const;
    std::vector<StandInCall> Calls(std::string_view program = {}) const;
    // Argument lists of the calls of one program, in call order.
    std::vector<std::vector<std::string>> Argvs(std::string_view program) const;

  private:
    std::filesystem::path dir_;
};

struct RunOptions {
    std::string cwd = "/root";
    std::vector<std::string> env;  // NAME=VALUE
    std::optional<int> uid;        // run unprivileged as this uid
    bool net = false;              // own network namespace with loopback only
    std::string input;             // the program's standard input
    // Sandbox paths that get an empty file system of their own for this
    // run, each "PATH" or "PATH:BYTES" (a small disk that fills up).
    std::vector<std::string> tmpfs;
};

struct RunOutcome {
    int status = -1;  // exit status; 128 + signal number when killed
    std::string out;
    std::string err;
};

// A private host for one test: created on construction, removed on
// destruction (set ZELK_KEEP_SANDBOX=1 to keep it for inspection).
class Sandbox {
  public:
    explicit Sandbox(std::string_view os_fixture = "ubuntu-18.04");
    ~Sandbox();
    // A new sandbox that starts as a copy of this one's state: a prepared
    // start for many runs, each from the same files.
    std::unique_ptr<Sandbox> Copy() const;
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // Where a path of the sandbox lies on the host.
    std::filesystem::path Host(std::string_view inside) const;

    void SetOs(std::string_view os_fixture) const;
    void WriteFile(std::string_view inside, std::string_view content, mode_t mode = 0644) const;
    std::string ReadFile(std::string_view inside) const;
    bool Exists(std::string_view inside) const;

    StandIns standins() const { return StandIns(dir_ / "rootfs"); }

    // Runs argv inside the sandbox. The source and build trees are visible
    // read-only at their host paths.
    RunOutcome Run(const std::vector<std::string>& argv, const RunOptions& options = {}) const;

  private:
    struct Adopt {};
    Sandbox(Adopt, std::string_view dir);

    std::filesystem::path dir_;
};

// Paths of the build, fixed at configure time.
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
std::filesystem::path InstallerPath();
std::filesystem::path SandboxScript();
std::filesystem::path StandInProgram();

}  // namespace zelk::test
