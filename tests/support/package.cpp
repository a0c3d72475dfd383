/*
 * Builds installation package directories for tests. PackageBuilder writes files under its
 * directory and packs each component into a gzip tarball in artifacts/ with the real tar;
 * BuildSample lays out the complete sample for a family. Components whose programs the tests call
 * are shell scripts that exec the sandbox's platform programs under /run/standin, so those calls
 * are recorded; the others get an idle script that exits 0. Each builder method returns *this so
 * that calls chain. Sample copies a prebuilt sample from the build tree instead of building one.
 */
#include "support/package.h"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "support/sandbox.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::test {

namespace fs = std::filesystem;

namespace {

// A program of the platform that the sandbox's stand-in answers under name.
std::string PlatformStandIn(std::string_view name) {
    // exec passes every argument through, so the call's argv and exit status are those of the
    // sandbox program.
    return fmt::format(
        "#!/bin/sh\n"
        "# Stand-in: recorded and answered by the test sandbox (tests/sandbox/standin.cpp).\n"
        "exec /run/standin/platform/{} \"$@\"\n",
        name);
}

// A program of the platform that no test runs; systemd only needs it there.
constexpr std::string_view kIdleProgram = "#!/bin/sh\nexit 0\n";

// Top("logback_vk", "1.4.2", "bin/logback_vk") gives logback_vk-1.4.2/bin/logback_vk, the top
// directory a component archive unpacks into.
std::string Top(std::string_view name, std::string_view version, std::string_view path) {
    return fmt::format("{}-{}/{}", name, version, path);
}

std::string ArchiveName(std::string_view name, std::string_view version) {
    return fmt::format("{}-{}.tar.gz", name, version);
}

}  // namespace

// XORs each byte of clear with the key byte at the same index modulo the key's length and writes
// two lowercase hex digits per byte. For example, "A" (0x41) with key "a" (0x61) gives "20"; the
// output is always twice clear's length.
std::string StandInCipher(std::string_view clear, std::string_view key) {
    std::string hex;
    for (std::size_t i = 0; i < clear.size(); ++i) {
        hex += fmt::format("{:02x}", static_cast<unsigned char>(clear[i] ^ key[i % key.size()]));
    }
    return hex;
}

PackageBuilder::PackageBuilder(std::filesystem::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

PackageBuilder& PackageBuilder::File(std::string_view relative, std::string_view content, mode_t mode) {
    Spit(dir_ / relative, content, mode);
    return *this;
}

PackageBuilder& PackageBuilder::Dir(std::string_view relative) {
    fs::create_directories(dir_ / relative);
    return *this;
}

// Writes the files into a temporary tree, then tars exactly the listed paths; -C makes the archive
// entries relative to that tree.
PackageBuilder& PackageBuilder::Artifact(std::string_view file_name, const std::map<std::string, std::string>& files,
                                         const std::map<std::string, std::string>& links) {
    TempDir tree;
    std::vector<std::string> argv = {"tar", "-czf", (dir_ / "artifacts" / file_name).string(), "-C",
                                     tree.path().string()};
    for (const auto& [path, content] : files) {
        // Executable when the path ends in .sh or lies in a bin directory: x-1/bin/run gets 0755,
        // x-1/etc/a.json gets 0644.
        const bool executable = path.ends_with(".sh") || path.starts_with("bin/") || path.find("/bin/") != path.npos;
        Spit(tree.path() / path, content, executable ? 0755 : 0644);
        argv.push_back(path);
    }
    for (const auto& [path, target] : links) {
        // The parent is created here because no file may have made it; the target is stored as
        // given.
        fs::create_directories((tree.path() / path).parent_path());
        fs::create_symlink(target, tree.path() / path);
        argv.push_back(path);
    }
    // With no names, tar reads its list from /dev/null (-T) and writes an empty archive; GNU tar
    // refuses to create an archive when no names are given.
    if (files.empty() && links.empty()) argv.insert(argv.end(), {"-T", "/dev/null"});
    fs::create_directories(dir_ / "artifacts");
    // tar's output is discarded, so a failure reports only the archive's name.
    if (SpawnAndWait(argv, "", "", "") != 0) throw std::runtime_error("tar failed for " + std::string(file_name));
    return *this;
}

PackageBuilder& PackageBuilder::LauncherArchive(std::string_view version, const std::vector<std::string>& nrvlib_jars) {
    const std::string_view name = "launcher_vk";
    std::map<std::string, std::string> files = {
        {Top(name, version, "bin/launcher_vk"), PlatformStandIn("launcher_vk")},
        {Top(name, version, fmt::format("lib/launcher_vk-{}.jar", version)), "launcher jar\n"},
        {Top(name, version, "logback-installer.xml"), "<configuration/>\n"},
        {Top(name, version, "etc/startup.json"), "{\"services\": []}\n"},
    };
    // Each jar goes under lib/ beside the launcher's own jar; duplicate names collapse to one map
    // entry.
    for (const auto& jar : nrvlib_jars) files[Top(name, version, "lib/" + jar)] = "nrvlib jar\n";
    return Artifact(ArchiveName(name, version), files);
}

// Each service archive carries installer.json naming the service, the file the expected calls pass
// to launcher_vk -c, plus its own config and a broker config with a packaged user name.
PackageBuilder& PackageBuilder::ServiceArchive(std::string_view name, std::string_view version) {
    return Artifact(ArchiveName(name, version),
                    {{Top(name, version, "installer.json"), fmt::format("{{\"service\": \"{}\"}}\n", name)},
                     {Top(name, version, fmt::format("etc/{}.json", name)), "{}\n"},
                     {Top(name, version, "etc/rabbitmq.json"), "{\"username\": \"packaged\"}\n"}});
}

PackageBuilder& PackageBuilder::R3Archive(std::string_view version) { return ServiceArchive("r3_zuvo_vk", version); }

PackageBuilder& PackageBuilder::IdArchive(std::string_view version) {
    const std::string_view name = "id_zuvo_vk";
    return Artifact(ArchiveName(name, version),
                    {{Top(name, version, "installer.json"), "{\"service\": \"id_zuvo_vk\"}\n"},
                     {Top(name, version, "idusers.sh"), PlatformStandIn("idusers.sh")},
                     {Top(name, version, "etc/id_zuvo_vk.json"), "{}\n"},
                     {Top(name, version, "etc/rabbitmq.json"), "{\"username\": \"packaged\"}\n"}});
}

PackageBuilder& PackageBuilder::PortalArchive(std::string_view version) {
    // Portal, schema and schema data archives have no top directory: their files sit at the
    // archive root.
    return Artifact(ArchiveName("portal_vk", version),
                    {{"index.html", "<html>portal</html>\n"}, {"resources/app.js", "// portal\n"}});
}

PackageBuilder& PackageBuilder::EventSchemaArchive(std::string_view version) {
    return Artifact(ArchiveName("event_schema", version),
                    {{"schemas.json", "{\"schemas\": []}\n"}, {"events/alert.json", "{}\n"}});
}

PackageBuilder& PackageBuilder::EventSchemaDataArchive(std::string_view version) {
    return Artifact(ArchiveName("event_schema_data", version),
                    {{"data.json", "{\"data\": []}\n"}, {"tables/alert.json", "{}\n"}});
}

PackageBuilder& PackageBuilder::SchemaBrowserArchive(std::string_view tag, std::string_view version) {
    return Artifact(ArchiveName(fmt::format("schema_{}", tag), version),
                    {{"bin/schema", std::string(kIdleProgram)}, {"lib/schema.ez", "schema browser\n"}});
}

PackageBuilder& PackageBuilder::LogbackArchive(std::string_view version) {
    const std::string_view name = "logback_vk";
    return Artifact(ArchiveName(name, version), {{Top(name, version, "bin/logback_vk"), std::string(kIdleProgram)},
                                                 {Top(name, version, "etc/startup.json"), "{}\n"}});
}

PackageBuilder& PackageBuilder::Sample(Family family) {
    const fs::path made = BinaryDir() / "tests/sample-packages" / (family == Family::kRedHat ? "redhat" : "ubuntu");
    // Throws when the build has not produced the family's sample, rather than copying nothing.
    if (!fs::is_directory(made))
        throw std::runtime_error("no sample package at " + made.string() + ": build the tests");
    // overwrite_existing lets the copy land in a directory that already holds files of the same
    // names.
    fs::copy(made, dir_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return *this;
}

// These versions must match the ones ExpectedCalls and ExpectInstalled expect, e.g. logback_vk
// 1.4.2 and id_zuvo_vk 1.1.0; changing one means changing those too.
PackageBuilder& PackageBuilder::BuildSample(Family family) {
    File("zelk.yaml", kSampleZelkYaml);
    File("zelk.json", kSampleZelkJson);
    LauncherArchive();
    LogbackArchive("1.4.2");
    for (const char* core : {"logger_vk", "archives_vk", "repo_vk", "stats_vk"}) ServiceArchive(core, "2.0.1");
    PortalArchive();
    EventSchemaArchive();
    EventSchemaDataArchive();
    IdArchive("1.1.0");
    R3Archive("1.3.0");
    ServiceArchive("syslog_col_vk", "2.1.0");
    ServiceArchive("azure_log_fwd_vk", "1.0.4");
    Artifact("zelk_tools-3.2.0.tar.gz", {{"bin/zelk-tool.sh", "#!/bin/sh\necho zelk-tool\n"}});
    // The package files only need their names: the stand-in package managers
    // act on those.
    if (family == Family::kRedHat) {
        // Both releases' schema browsers and packages are written, so one sample serves either
        // release of the family.
        for (const char* tag : {"centos_7", "centos_8"}) SchemaBrowserArchive(tag);
        for (const char* rpm : {"nginx-1.18.0-1.el7.ngx.x86_64.rpm", "nginx-1.18.0-1.el8.ngx.x86_64.rpm",
                                "erlang-22.3.4.7-1.el7.x86_64.rpm", "erlang-22.3.4.10-1.el8.x86_64.rpm",
                                "rabbitmq-server-3.8.3-1.el7.noarch.rpm", "rabbitmq-server-3.8.3-1.el8.noarch.rpm"}) {
            File(std::string("rpms/") + rpm, "");
        }
    } else {
        for (const char* tag : {"ubuntu_16", "ubuntu_18"}) SchemaBrowserArchive(tag);
        for (const char* deb : {"nginx_1.18.0-1~xenial_amd64.deb", "nginx_1.18.0-1~bionic_amd64.deb",
                                "erlang-solutions_1.0_all.deb", "rabbitmq-server_3.8.3-1_all.deb"}) {
            File(std::string("pkgs/") + deb, "");
        }
    }
    // These three scripts are the ones ExpectInstalled compares with the installed tools.
    File("tools/zelk-info", "#!/bin/sh\necho zelk-info\n", 0755);
    File("tools/zelk-recovery.sh", "#!/bin/sh\necho zelk-recovery\n", 0755);
    File("tools/post-install.sh", "#!/bin/sh\necho post-install\n", 0755);
    return *this;
}

}  // namespace zelk::test
