// Recording stand-in for a system program inside the test sandbox.
//
// Installed once per sandbox and linked under the names of the programs it
// replaces; the name it was called by is the program. Every call appends one
// JSON line to /run/standin/calls.jsonl:
//
//     {"program": "systemctl", "call": 3, "argv": ["restart", "nginx.service"],
//      "cwd": "/root", "env": {"NRVL_HOME": "/opt/zelk"}}
//
// "call" counts the calls of that program from 1; "env" holds the variables
// named in /run/standin/record-env (null when unset).
//
// What the call prints and its exit status come from the first matching rule
// of /run/standin/rules.jsonl, one JSON object per line:
//
//     {"program": "systemctl", "call": 3, "contains": "restart",
//      "exit": 1, "output": "on stdout\n", "stderr": "on stderr\n"}
//
// "call" and "contains" (a substring of the arguments joined by blanks) are
// optional filters. Without a matching rule the call prints nothing and
// exits 0. With "echo": true the call then prints on standard output, each on
// a line of its own, its arguments and then its environment as NAME=VALUE,
// sorted by name in byte order: a program that shows what it was given,
// secrets and all. With "run": TEXT the call then becomes "sh -c TEXT" (the
// same process, the installer's child), whose output and exit status are the
// call's: a program that acts at a known moment of a run.
//
// The platform's own programs are stand-ins too: the test launcher package's
// "bin/launcher_vk" and the identity service's "idusers.sh" call the links
// /run/standin/platform/launcher_vk and /run/standin/platform/idusers.sh. When
// its rule lets a call succeed, a program of the table kActions then does
// what the installer relies on:
//
//     launcher_vk -c installer.json     leaves the file "launcher-installed" in
//                                       its working directory, holding JAVA_OPTS
//     launcher_vk -c create-keys.json   writes the keys file at $keys_file, and
//                                       at $rabbitmq_config_file the broker
//                                       settings with the password enciphered
//     java ... -jar lib/launcher_vk-V.jar CONFIG DEST
//                                       makes the application directory DEST/NAME,
//                                       NAME being CONFIG's file name less ".json"
//     java -jar lib/nrvlib*.jar CIPHER  prints the clear text and a line feed
//
// The cipher is the hex of the text's bytes XOR the key's bytes repeated; the
// key is the entry of the keys file that "nrvl_zelk_current_key" names.
//
// The package managers, when their rule lets the call succeed, leave what the
// shipped packages would where the installer relies on it: installing an NGINX
// package file (dpkg -i, yum localinstall) lays down /etc/nginx from
// /run/standin/packages/nginx and adds the "nginx" user and group; installing a
// RabbitMQ server package file (apt-get install, yum localinstall) makes
// /etc/rabbitmq, /var/lib/rabbitmq and the rabbitmq-server unit. An upgrade
// (apt-get install --only-upgrade, yum upgrade, apt-get install of an NGINX
// package file over an installed NGINX) leaves what is there.
//
// A program of its own rather than a script: it starts once per recorded call,
// dozens of times per install, and an interpreter's start-up would dominate
// the tests' time.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

constexpr std::string_view kState = "/run/standin";
constexpr std::string_view kMarker = "launcher-installed";
constexpr std::string_view kCurrentKey = "nrvl_zelk_current_key";

std::string State(std::string_view name) { return std::string(kState) + "/" + std::string(name); }

// Ends an action with a message on standard error and exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) Fail("cannot read", path);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Creates or truncates path (mode 0666 less the umask) and writes content.
void WriteFile(const std::string& path, std::string_view content, int flags = O_TRUNC) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    if (fd < 0) Fail("cannot open", path);
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            Fail("cannot write", path);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void Write(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<std::string> Env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

int NextCallNumber(const std::string& program) {
    const std::string path = State("count/" + program);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) Fail("cannot open", path);
    ::flock(fd, LOCK_EX);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    const int number = (text.empty() ? 0 : std::stoi(text)) + 1;
    const std::string next = std::to_string(number);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, next.data(), next.size(), 0) != static_cast<ssize_t>(next.size())) {
        ::close(fd);
        Fail("cannot write", path);
    }
    ::close(fd);  // also releases the lock
    return number;
}

Json RecordedEnv() {
    Json env = Json::object();
    std::istringstream names(ReadFile(State("record-env")));
    for (std::string name; names >> name;) {
        const std::optional<std::string> value = Env(name);
        env[name] = value ? Json(*value) : Json(nullptr);
    }
    return env;
}

std::string Joined(const Args& args) {
    std::string joined;
    for (const std::string& arg : args) joined += (joined.empty() ? "" : " ") + arg;
    return joined;
}

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

Json MatchingRule(const std::string& program, int number, const Args& args) {
    const std::string joined = Joined(args);
    std::istringstream rules(ReadFile(State("rules.jsonl")));
    for (std::string line; std::getline(rules, line);) {
        if (Blank(line)) continue;
        Json rule = Json::parse(line);
        if (!rule.contains("program") || rule["program"] != program) continue;
        if (rule.contains("call") && rule["call"] != number) continue;
        if (rule.contains("contains") && joined.find(rule["contains"].get<std::string>()) == std::string::npos) {
            continue;
        }
        return rule;
    }
    return Json::object();
}

std::string Text(const Json& rule, const char* key) {
    return rule.contains(key) && rule[key].is_string() ? rule[key].get<std::string>() : "";
}

// --- the cipher ---

std::string Xor(std::string_view data, std::string_view key) {
    if (key.empty()) throw Failure("empty key");
    std::string out(data);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// Hex digits two by two, blanks allowed between the pairs.
std::string FromHex(const std::string& cipher) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < cipher.size();) {
        if (std::strchr(" \t\n\r\f\v", cipher[i]) != nullptr && cipher[i] != '\0') {
            ++i;
            continue;
        }
        const int high = digit(cipher[i]);
        const int low = i + 1 < cipher.size() ? digit(cipher[i + 1]) : -1;
        if (high < 0 || low < 0) throw Failure("not a cipher text: " + cipher);
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return bytes;
}

std::string Encipher(std::string_view clear, std::string_view key) { return Hex(Xor(clear, key)); }
std::string Decipher(const std::string& cipher, std::string_view key) { return Xor(FromHex(cipher), key); }

void Echo(const Args& args) {
    std::string lines;
    for (const std::string& arg : args) lines += arg + "\n";
    // The first entry of a name counts, as for a program's getenv.
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos) env.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    for (const auto& [name, value] : env) lines += name + "=" + value + "\n";
    Write(STDOUT_FILENO, lines);
}

std::string RequiredEnv(const std::string& name) {
    std::optional<std::string> value = Env(name);
    if (!value) throw Failure(name + " is not set");
    return *value;
}

std::string RandomHex(std::size_t bytes) {
    std::random_device device;
    std::string raw;
    for (std::size_t i = 0; i < bytes; ++i) raw += static_cast<char>(device() & 0xff);
    return Hex(raw);
}

// --- the actions ---

void Launcher(const Args& args) {
    if (args == Args{"-c", "installer.json"}) {
        WriteFile(std::string(kMarker), Env("JAVA_OPTS").value_or("") + "\n");
    } else if (args == Args{"-c", "create-keys.json"}) {
        Json settings = Json::object();
        for (const char* name : {"username", "password", "port", "vhost"}) {
            settings[name] = RequiredEnv(std::string("rabbitmq_") + name);
        }
        const std::string key_name = "zelk_key_1";
        const std::string key = RandomHex(16);
        try {
            WriteFile(RequiredEnv("keys_file"),
                      std::string(kCurrentKey) + "=" + key_name + "\n" + key_name + "=" + key + "\n");
            settings["password"] = Encipher(settings["password"].get<std::string>(), key);
            settings.erase("port");
            WriteFile(RequiredEnv("rabbitmq_config_file"), settings.dump(2, ' ', true) + "\n");
        } catch (const std::system_error& e) {
            throw Failure(e.what());
        }
    }
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

void Java(const Args& args) {
    const auto at = std::find(args.begin(), args.end(), "-jar");
    if (at == args.end()) return;
    const std::string jar = at + 1 < args.end() ? *(at + 1) : "";
    const Args rest = at + 1 < args.end() ? Args(at + 2, args.end()) : Args{};
    const std::string name = fs::path(jar).filename();
    const bool application = name.starts_with("launcher_vk-") && name.ends_with(".jar");
    if (!application && !name.starts_with("nrvlib")) return;
    if (!IsFile(jar)) throw Failure("Error: Unable to access jarfile " + jar);
    if (application) {
        std::error_code ec;
        if (rest.size() != 2 || !IsFile(rest[0]) || !fs::is_directory(rest[1], ec)) {
            throw Failure("usage: CONFIG DEST, an existing file and directory");
        }
        std::string app = fs::path(rest[0]).filename();
        if (app.ends_with(".json")) app.resize(app.size() - 5);
        fs::create_directories(fs::path(rest[1]) / app);
    } else {
        if (rest.size() != 1) throw Failure("usage: CIPHER");
        const std::string key = Env(Env(std::string(kCurrentKey)).value_or("")).value_or("");
        Write(STDOUT_FILENO, Decipher(rest[0], key) + "\n");
    }
}

const std::string kRabbitmqUnit =
    "[Unit]\n"
    "Description=RabbitMQ broker\n"
    "After=network.target\n"
    "\n"
    "[Service]\n"
    "Type=notify\n"
    "ExecStart=/usr/lib/rabbitmq/bin/rabbitmq-server\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

// Appends line to a file of "name:..." lines unless name has one already.
void AddLine(const std::string& path, const std::string& name, const std::string& line) {
    std::istringstream existing(IsFile(path) ? ReadFile(path) : "");
    for (std::string entry; std::getline(existing, entry);) {
        if (entry.substr(0, entry.find(':')) == name) return;
    }
    WriteFile(path, line + "\n", O_APPEND);
}

void InstallNginx() {
    std::error_code ignored;
    fs::remove_all("/etc/nginx", ignored);
    fs::copy(State("packages/nginx"), "/etc/nginx", fs::copy_options::recursive);
    fs::create_directories("/var/log/nginx");
    AddLine("/etc/group", "nginx", "nginx:x:990:");
    AddLine("/etc/gshadow", "nginx", "nginx:!::");
    AddLine("/etc/passwd", "nginx", "nginx:x:990:990:nginx user:/nonexistent:/usr/sbin/nologin");
    AddLine("/etc/shadow", "nginx", "nginx:!:19000::::::");
}

void InstallRabbitmq() {
    for (const char* path : {"/etc/rabbitmq", "/var/lib/rabbitmq"}) fs::create_directories(path);
    WriteFile("/usr/lib/systemd/system/rabbitmq-server.service", kRabbitmqUnit);
}

void PackageManager(const Args& args) {
    // An upgrade keeps the configuration the installed package left.
    const bool installing = !args.empty() && (args[0] == "-i" || args[0] == "localinstall" || args[0] == "install") &&
                            std::find(args.begin(), args.end(), "--only-upgrade") == args.end();
    if (!installing) return;
    bool nginx = false;
    bool rabbitmq = false;
    for (const std::string& arg : args) {
        if (!arg.ends_with(".rpm") && !arg.ends_with(".deb")) continue;
        const std::string file = fs::path(arg).filename();
        nginx = nginx || file.starts_with("nginx");
        rabbitmq = rabbitmq || file.starts_with("rabbitmq-server");
    }
    if (nginx) InstallNginx();
    if (rabbitmq) InstallRabbitmq();
}

// apt-get installs a package file over the installed package as an upgrade
// would, keeping the configuration there.
void AptGet(const Args& args) {
    const bool nginx_installed = fs::exists("/etc/nginx");
    Args installed = args;
    if (nginx_installed) {
        std::erase_if(installed, [](const std::string& arg) {
            return arg.ends_with(".deb") && fs::path(arg).filename().string().starts_with("nginx");
        });
    }
    PackageManager(installed);
}

const std::map<std::string, void (*)(const Args&), std::less<>> kActions = {
    {"launcher_vk", Launcher}, {"java", Java}, {"dpkg", PackageManager}, {"yum", PackageManager}, {"apt-get", AptGet}};

int Main(int argc, char** argv) {
    const std::string program = fs::path(argv[0]).filename();
    const Args args(argv + 1, argv + argc);
    const int number = NextCallNumber(program);
    const Json record = {{"program", program},
                         {"call", number},
                         {"argv", args},
                         {"cwd", fs::current_path().string()},
                         {"env", RecordedEnv()}};
    WriteFile(State("calls.jsonl"), record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", O_APPEND);

    const Json rule = MatchingRule(program, number, args);
    Write(STDOUT_FILENO, Text(rule, "output"));
    Write(STDERR_FILENO, Text(rule, "stderr"));
    if (rule.contains("echo") && rule["echo"] == true) Echo(args);
    if (rule.contains("run")) {
        const std::string text = Text(rule, "run");
        ::execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
        Fail("cannot run", "/bin/sh");
    }
    const int status = rule.contains("exit") ? rule["exit"].get<int>() : 0;
    const auto action = kActions.find(program);
    if (status == 0 && action != kActions.end()) {
        try {
            action->second(args);
        } catch (const Failure& e) {
            Write(STDERR_FILENO, program + ": " + e.what() + "\n");
            return 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        Write(STDERR_FILENO, std::string("standin: ") + e.what() + "\n");
        return 1;
    }
}
