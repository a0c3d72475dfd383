#include "support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/spawn.h"

namespace zelk::test {

namespace fs = std::filesystem;

// These paths are fixed at build time through the ZELK_* macros.
std::filesystem::path SourceDir() { return ZELK_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return ZELK_BINARY_DIR; }
std::filesystem::path InstallerPath() { return ZELK_INSTALLER; }
std::filesystem::path SandboxScript() { return SourceDir() / "tests/sandbox/sandbox"; }
std::filesystem::path StandInProgram() { return ZELK_STANDIN; }

namespace {

// A scratch directory on the host for one sandbox call's streams.
fs::path ScratchFile(const fs::path& dir, std::string_view name) { return dir / "io" / name; }

// Strips every trailing line feed, so "x\n\n" gives "x".
std::string TrimNewline(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The binary append adds exactly one '\n' per line, and opening creates the file if it is absent.
void AppendLine(const fs::path& path, const std::string& line) {
    std::ofstream file(path, std::ios::app | std::ios::binary);
    if (!file) throw std::runtime_error("cannot append to " + path.string());
    file << line << '\n';
}

// The directory that "sandbox create" or "sandbox copy" printed.
std::string MadeSandbox(const std::vector<std::string>& argv) {
    int status = 0;
    std::string out = SpawnCapture(argv, status);
    // argv[1] is the subcommand, "create" or "copy", which the error names.
    if (status != 0) throw std::runtime_error("sandbox " + argv[1] + " failed with status " + std::to_string(status));
    return TrimNewline(out);
}

}  // namespace

StandIns::StandIns(std::filesystem::path root) : dir_(std::move(root) / "run/standin") {}

// Writes only the fields that were set: a call of 0, empty strings, a false echo and an empty run
// are left out. error_output is written under the key "stderr".
void StandIns::AddRule(const StandInRule& rule) const {
    nlohmann::json j = {{"program", rule.program}, {"exit", rule.exit}};
    if (rule.call != 0) j["call"] = rule.call;
    if (!rule.contains.empty()) j["contains"] = rule.contains;
    if (!rule.output.empty()) j["output"] = rule.output;
    if (!rule.error_output.empty()) j["stderr"] = rule.error_output;
    if (rule.echo) j["echo"] = true;
    if (!rule.run.empty()) j["run"] = rule.run;
    AppendLine(dir_ / "rules.jsonl", j.dump());
}

void StandIns::RecordEnv(const std::vector<std::string>& names) const {
    for (const auto& name : names) AppendLine(dir_ / "record-env", name);
}

// Parses each nonempty line of calls.jsonl in file order, and an empty program selects every call.
// A missing log yields no calls, because the stream fails on its first read. A line lacking
// program, call, argv, cwd or env throws from at().
std::vector<StandInCall> StandIns::Calls(std::string_view program) const {
    std::vector<StandInCall> calls;
    std::ifstream log(dir_ / "calls.jsonl");
    std::string line;
    while (std::getline(log, line)) {
        if (line.empty()) continue;
        auto j = nlohmann::json::parse(line);
        StandInCall call;
        call.program = j.at("program").get<std::string>();
        if (!program.empty() && call.program != program) continue;
        call.call = j.at("call").get<int>();
        call.argv = j.at("argv").get<std::vector<std::string>>();
        call.cwd = j.at("cwd").get<std::string>();
        for (const auto& [name, value] : j.at("env").items()) {
            // A null value becomes nullopt, which keeps it apart from an empty string.
            call.env[name] = value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::vector<std::string>> StandIns::Argvs(std::string_view program) const {
    std::vector<std::vector<std::string>> argvs;
    for (auto& call : Calls(program)) argvs.push_back(std::move(call.argv));
    return argvs;
}

// The create subcommand prints the new sandbox's directory, and the adopting constructor takes it
// over.
Sandbox::Sandbox(std::string_view os_fixture)
    : Sandbox(Adopt{}, MadeSandbox({SandboxScript().string(), "create", "--os", std::string(os_fixture), "--standin",
                                    StandInProgram().string()})) {}

// The io directory holds Run's stream files, and creating it here means Run never has to.
Sandbox::Sandbox(Adopt, std::string_view dir) : dir_(dir) { fs::create_directories(dir_ / "io"); }

// The copy gets its own directory, and its own destructor destroys that directory.
std::unique_ptr<Sandbox> Sandbox::Copy() const {
    return std::unique_ptr<Sandbox>(
        new Sandbox(Adopt{}, MadeSandbox({SandboxScript().string(), "copy", dir_.string()})));
}

Sandbox::~Sandbox() {
    // An empty dir_ names no sandbox, so there is nothing to destroy.
    if (dir_.empty()) return;
    const char* keep = std::getenv("ZELK_KEEP_SANDBOX");
    // A nonempty ZELK_KEEP_SANDBOX leaves the directory in place for inspection.
    if (keep != nullptr && *keep != '\0') return;
    // The destroy status is ignored, so a failure here never throws from a destructor.
    SpawnAndWait({SandboxScript().string(), "destroy", dir_.string()}, "", "", "");
}

std::filesystem::path Sandbox::Host(std::string_view inside) const {
    fs::path p(inside);
    // relative_path drops the leading root, so "/etc/hosts" maps to dir/rootfs/etc/hosts; with an
    // absolute right side, the / operator would replace the whole path instead.
    return dir_ / "rootfs" / p.relative_path();
}

void Sandbox::SetOs(std::string_view os_fixture) const {
    int status = SpawnAndWait({SandboxScript().string(), "os", dir_.string(), std::string(os_fixture)}, "", "", "");
    if (status != 0) throw std::runtime_error("unknown os-release fixture " + std::string(os_fixture));
}

void Sandbox::WriteFile(std::string_view inside, std::string_view content, mode_t mode) const {
    Spit(Host(inside), content, mode);
}

std::string Sandbox::ReadFile(std::string_view inside) const { return Slurp(Host(inside)); }

bool Sandbox::Exists(std::string_view inside) const {
    std::error_code ec;
    // With symlink_status, a dangling link counts as existing. The error_code overload turns a
    // failure into false instead of throwing.
    return fs::exists(fs::symlink_status(Host(inside), ec));
}

RunOutcome Sandbox::Run(const std::vector<std::string>& argv, const RunOptions& options) const {
    // The source and binary trees are bound in on every run, so paths under them are also
    // reachable inside.
    std::vector<std::string> cmd = {
        SandboxScript().string(), "run",    dir_.string(),       "--cwd", options.cwd, "--bind",
        SourceDir().string(),     "--bind", BinaryDir().string()};
    for (const auto& e : options.env) {
        cmd.push_back("--env");
        cmd.push_back(e);
    }
    if (options.uid) {
        cmd.push_back("--uid");
        cmd.push_back(std::to_string(*options.uid));
    }
    if (options.net) cmd.push_back("--net");
    for (const auto& path : options.tmpfs) {
        cmd.push_back("--tmpfs");
        cmd.push_back(path);
    }
    // The "--" ends the script's options, so a command whose argv starts with a dash is not read
    // as an option.
    cmd.push_back("--");
    cmd.insert(cmd.end(), argv.begin(), argv.end());

    fs::path in = ScratchFile(dir_, "stdin");
    fs::path out = ScratchFile(dir_, "stdout");
    fs::path err = ScratchFile(dir_, "stderr");
    // The input file is written even when empty, so a previous call's stdin never reaches this
    // one.
    Spit(in, options.input);
    RunOutcome result;
    // A nonzero exit status is returned rather than thrown, for the case to check.
    result.status = SpawnAndWait(cmd, in, out, err);
    result.out = Slurp(out);
    result.err = Slurp(err);
    return result;
}

}  // namespace zelk::test
