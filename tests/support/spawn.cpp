/*
 * Starts programs with posix_spawnp, which searches PATH and hands over this process's
 * environment. SpawnAndWait waits for the program with its three streams tied to files.
 * SpawnCapture builds on it through a temporary file. BackgroundProcess leaves the program running
 * with one log for both output streams until the object goes.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace zelk::test {

int SpawnAndWait(const std::vector<std::string>& argv, const std::filesystem::path& in,
                 const std::filesystem::path& out, const std::filesystem::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto redirect = [&](int fd, const std::filesystem::path& path, int flags) {
        // An empty path means /dev/null, so a stream the caller does not care about is neither
        // read nor kept.
        std::string target = path.empty() ? "/dev/null" : path.string();
        posix_spawn_file_actions_addopen(&actions, fd, target.c_str(), flags, 0644);
    };
    redirect(0, in, O_RDONLY);
    // Output files are created and truncated, so a reused path holds only this run's output; the
    // mode 0644 only applies when the file is created.
    redirect(1, out, O_WRONLY | O_CREAT | O_TRUNC);
    redirect(2, err, O_WRONLY | O_CREAT | O_TRUNC);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno, which is why rc, not errno,
    // goes into the exception.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + argv[0]);

    int status = 0;
    // A signal interrupting the wait is retried; any other error throws.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    // For example, a child killed by SIGKILL (9) gives 137, as a shell reports it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::string SpawnCapture(const std::vector<std::string>& argv, int& status) {
    // mkstemp fills in the XXXXXX and creates the file, so the name is unique before the child
    // truncates and writes it; only the name is kept.
    char name[] = "/tmp/zelk-capture.XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
    ::close(fd);
    status = SpawnAndWait(argv, "", name, "");
    std::string out = Slurp(name);
    ::unlink(name);
    return out;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& log)
    : log_(log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Standard error is duplicated from the already opened standard output, so both share one open
    // file in append mode.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + argv[0]);
}

BackgroundProcess::~BackgroundProcess() {
    // pid_ is -1 after WaitForFile saw the program end and reaped it, so an exited program is not
    // signalled or waited for again.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void BackgroundProcess::WaitForFile(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(file)) {
        int status = 0;
        // WNOHANG polls without blocking; a return of pid_ means the program exited and is now
        // reaped, so pid_ is cleared for the destructor.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("background program ended early: " + Slurp(log_));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("background program not ready: " + Slurp(log_));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void Spit(const std::filesystem::path& path, std::string_view content, unsigned mode) {
    // Parents are created only when the path has one, so a bare file name is written in the
    // current directory.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file) throw std::runtime_error("cannot write " + path.string());
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    // The inner scope closes the stream before chmod; the mode is set explicitly because the
    // stream creates the file with the umask's mode.
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::system_error(errno, std::generic_category(), "chmod " + path.string());
    }
}

}  // namespace zelk::test
