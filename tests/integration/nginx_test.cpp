// Runs inside a sandbox with its own network (so the certificate's common
// name is "zelk"): the NGINX step writes /etc/nginx and /etc/ssl for real;
// package tools, openssl and usermod answer from the recording runner unless
// a case says otherwise.
#include "install/nginx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install/nginx_backup.h"
#include "install/nginx_remove.h"
#include "install/nginx_site.h"
#include "install/nginx_upgrade.h"
#include "nginx_fixture.h"
#include "ops/host_facts.h"
#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/run_values.h"
#include "support/sandbox.h"
#include "support/spawn.h"

namespace zelk::install {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;
using Argvs = std::vector<Argv>;
using Lines = std::vector<std::string>;
using test::ModeOf;
using test::Slurp;
using test::Spit;

// The trailing "/" is kept on purpose: every path the step derives from this home must come out
// with a single slash.
const std::string kHome = "/opt/norvalis/zelk/";
// The certificate path is the same on every family; only the key's directory differs between
// kUbuntuKey and kRedHatKey. That is why CertArgv and CertLines take the key as a parameter.
const std::string kCert = "/etc/ssl/certs/nrvl-zelk-self-signed.crt";
const std::string kDhParam = "/etc/ssl/certs/dhparam.pem";
const std::string kUbuntuKey = "/etc/ssl/private/nrvl-zelk-self-signed.key";
const std::string kRedHatKey = "/etc/pki/tls/private/nrvl-zelk-self-signed.key";
// Passed to openssl's -subj. The real-openssl test reads it back in openssl's "C = US, ..., CN =
// zelk" form, so its fields and their order must match that expected text.
const std::string kSubject =
    "/C=US/ST=California/L=Tarnwick/O=Norvalis Corporation/OU=Qelmar Systems (Self-Signed)/CN=zelk";
// The text Nginx appends to the main configuration. Its leading "\n" is the empty line that stands
// before the include, so each expected main configuration is the earlier text followed by exactly
// this string.
const std::string kInclude = "\ninclude snippets/zelk-amqp.conf;\n";
// Host facts for cases where the family doesn't matter; with them the first recorded run is the
// dpkg install of the bionic package.
const ops::HostFacts kBionic{.osCodename = "bionic"};

// The exact argv the step gives the runner for a new key and certificate: a 2048-bit RSA key
// without a passphrase (-nodes), valid 8000 days. Only the key path varies, by family.
Argv CertArgv(const std::string& key) {
    return {"openssl",  "req",     "-x509", "-nodes", "-days", "8000",  "-newkey",
            "rsa:2048", "-keyout", key,     "-out",   kCert,   "-subj", kSubject};
}
// The second openssl run, made only when kDhParam is missing; it is the slow one when openssl is
// real.
const Argv kDhArgv = {"openssl", "dhparam", "-out", kDhParam, "2048"};
const Argv kUsermod = {"usermod", "-a", "-G", "zelk", "nginx"};

// The log around the certificate run. The last line is the recorded openssl's reply under
// ReplyWithNames, which the step logs at debug level.
Lines CertLines(const std::string& key) {
    return {"debug: Creating SSL certificate by executing openssl command", "debug: SSL key file: " + key,
            "debug: SSL certificate file: " + kCert, "debug: openssl out"};
}
const Lines kDhLines = {"info:     Creating Diffie-Hellman parameters file: /etc/ssl/certs/dhparam.pem",
                        "debug: openssl out"};

// Every test starts from a fresh package layout, and the run values a test set are reset
// afterwards so they don't reach the next test.
class NginxTest : public ::testing::Test {
  protected:
    void SetUp() override { LayDownNginxPackage(); }
    void TearDown() override { test::ResetRunValues(); }
};

// Each family must get the same order of runs and the same files; only the package command and the
// key's directory change.
TEST_F(NginxTest, InstallsAndWritesEveryFilePerFamily) {
    const struct {
        const char* name;
        ops::HostFacts host;
        Argv install;
        std::string key;
    } cases[] = {
        {"Red Hat 7",
         {.isRedHat = true, .osMajorVersion = "7"},
         {"yum", "localinstall", "-y", "./rpms/nginx-1.18.0-1.el7.ngx.x86_64.rpm"},
         kRedHatKey},
        {"Red Hat 8",
         {.isRedHat = true, .osMajorVersion = "8"},
         {"yum", "localinstall", "-y", "./rpms/nginx-1.18.0-1.el8.ngx.x86_64.rpm"},
         kRedHatKey},
        {"Ubuntu 16.04",
         {.osCodename = "xenial"},
         {"dpkg", "-i", "./pkgs/nginx_1.18.0-1~xenial_amd64.deb"},
         kUbuntuKey},
        {"Ubuntu 18.04", kBionic, {"dpkg", "-i", "./pkgs/nginx_1.18.0-1~bionic_amd64.deb"}, kUbuntuKey},
        {"Debian 10",
         {.osVersion = "10 (buster)", .osCodename = "bionic"},
         {"dpkg", "-i", "./pkgs/nginx_1.18.0-1~bionic_amd64.deb"},
         kUbuntuKey},
    };
    // With the umask pinned to 022, the modes checked at the end of the loop don't depend on the
    // umask of the process running the tests.
    test::UmaskScope umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh package per case brings back the default site and the include-free main
        // configuration, and removes the earlier case's certificate files, so both openssl runs
        // happen again.
        LayDownNginxPackage();
        ops::SetHostFacts(c.host);
        // The runner and the log capture are made inside the loop, so each case's recorded argvs
        // and log lines are its own.
        test::RecordingRunner runner;
        runner.ReplyWithNames();
        test::LogCapture log;

        EXPECT_FALSE(Nginx(kHome, "zelk", false, false).failed());

        // Four runs in this order: package, certificate, parameters, group membership. The
        // snippets, the site and the include are file writes and leave no run behind.
        EXPECT_EQ(runner.Argvs(), (Argvs{c.install, CertArgv(c.key), kDhArgv, kUsermod}));
        Lines expected;
        // Only the dpkg families log an "Installing" line before the package command; the yum
        // families log just its output.
        if (!c.host.isRedHat) expected.push_back("debug: Installing " + c.install.back());
        expected.push_back("debug: " + c.install.front() + " out");
        for (const auto& lines : {CertLines(c.key), kDhLines}) {
            expected.insert(expected.end(), lines.begin(), lines.end());
        }
        // The five snippets are written, and logged, in this order.
        for (const char* name :
             {"ssl-cert", "ssl-common-params", "ssl-http-params", "ssl-stream-params", "zelk-amqp"}) {
            expected.push_back(std::string("debug: Writing: /etc/nginx/snippets/") + name + ".conf");
        }
        // The fresh package's main configuration lacks the include, so both the check line and the
        // append line are logged.
        expected.insert(expected.end(), {"debug: Writing web config file: /etc/nginx/conf.d/zelk.conf",
                                         "debug: Checking if AMQPS snippet is in: /etc/nginx/nginx.conf",
                                         "debug: Appending AMQPS snippet to: /etc/nginx/nginx.conf",
                                         "debug: Adding nginx user to the zelk group", "debug: usermod out"});
        EXPECT_EQ(log.lines(), expected);

        // The certificate snippet names the family's key, so a Red Hat case gets the path under
        // /etc/pki.
        EXPECT_EQ(Slurp("/etc/nginx/snippets/ssl-cert.conf"),
                  "ssl_certificate /etc/ssl/certs/nrvl-zelk-self-signed.crt;\nssl_certificate_key " + c.key + ";\n");
        EXPECT_EQ(Slurp("/etc/nginx/snippets/ssl-common-params.conf"), kSslCommonParams);
        EXPECT_EQ(Slurp("/etc/nginx/snippets/ssl-http-params.conf"), kSslHttpParams);
        EXPECT_EQ(Slurp("/etc/nginx/snippets/ssl-stream-params.conf"), kSslStreamParams);
        EXPECT_EQ(Slurp("/etc/nginx/snippets/zelk-amqp.conf"), kZelkAmqpConf);
        // The home's trailing "/" leaves no doubled one behind.
        EXPECT_EQ(Slurp("/etc/nginx/conf.d/zelk.conf"),
                  zelkConf("/opt/norvalis/zelk/portal_vk", "/opt/norvalis/zelk/event_schema", false, false));
        // The package's text is left untouched and the include is appended once at its end.
        EXPECT_EQ(Slurp("/etc/nginx/nginx.conf"), kPackageMainConf + kInclude);
        // The package's default site is removed along with writing zelk.conf.
        EXPECT_FALSE(fs::exists("/etc/nginx/conf.d/default.conf"));
        // Directory 0755 and files 0644 are what umask 022 gives by default.
        EXPECT_EQ(ModeOf("/etc/nginx/snippets"), 0755u);
        for (const auto& entry : fs::directory_iterator("/etc/nginx/snippets")) EXPECT_EQ(ModeOf(entry), 0644u);
        EXPECT_EQ(ModeOf("/etc/nginx/conf.d/zelk.conf"), 0644u);
    }
}

// An empty group is not replaced or rejected: it reaches usermod as an empty argument.
TEST_F(NginxTest, SwitchesChooseTheSiteAndAnEmptyGroupIsPassedOn) {
    ops::SetHostFacts(kBionic);
    test::RecordingRunner runner;
    test::LogCapture log;
    EXPECT_FALSE(Nginx("/srv/zelk", "", true, true).failed());
    // back() works because group membership is always the last run.
    EXPECT_EQ(runner.Argvs().back(), (Argv{"usermod", "-a", "-G", "", "nginx"}));
    EXPECT_EQ(Slurp("/etc/nginx/conf.d/zelk.conf"),
              zelkConf("/srv/zelk/portal_vk", "/srv/zelk/event_schema", true, true));
    // The stream server is included whatever the switches.
    EXPECT_EQ(Slurp("/etc/nginx/nginx.conf"), kPackageMainConf + kInclude);
}

// Which of the two openssl runs happen depends only on which of the two
// files exists; the key is never looked at.
TEST_F(NginxTest, CertificateAndParametersAreMadeOnlyWhenMissing) {
    // cert and dh say which file exists before the call; the key file is never laid down in any
    // case.
    const struct {
        const char* name;
        bool cert, dh;
        Argvs argvs;
        Lines log;
    } cases[] = {
        {"neither", false, false, {CertArgv(kUbuntuKey), kDhArgv}, {}},
        {"certificate without its key", true, false, {kDhArgv}, kDhLines},
        {"parameters only", false, true, {CertArgv(kUbuntuKey)}, CertLines(kUbuntuKey)},
        {"both", true, true, {}, {}},
    };
    ops::SetHostFacts(kBionic);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayDownNginxPackage();
        // The certificate's content is never read, only its presence counts; without a key this
        // case still skips the certificate run.
        if (c.cert) Spit(kCert, "certificate\n");
        if (c.dh) Spit(kDhParam, "parameters\n");
        test::RecordingRunner runner;
        runner.ReplyWithNames();
        test::LogCapture log;
        EXPECT_FALSE(nginxCreateSelfSignedSSLCert("zelk", kUbuntuKey).failed());
        EXPECT_EQ(runner.Argvs(), c.argvs);
        // The table leaves "neither" with an empty log, so the expected log is built here as the
        // certificate lines followed by the parameter lines.
        Lines expected = c.log;
        if (!c.cert && !c.dh) {
            expected = CertLines(kUbuntuKey);
            expected.insert(expected.end(), kDhLines.begin(), kDhLines.end());
        }
        EXPECT_EQ(log.lines(), expected);
    }
}

// The real openssl, the parameters included (the one case that waits for
// 2048-bit Diffie-Hellman parameters to be generated).
TEST_F(NginxTest, RealOpensslMakesMatchingKeyCertificateAndParameters) {
    // No RecordingRunner exists in this block, so openssl really runs.
    ops::SetHostFacts(kBionic);
    test::UmaskScope umask(022);
    {
        test::LogCapture log;
        ASSERT_FALSE(nginxCreateSelfSignedSSLCert("zelk", kUbuntuKey).failed());
        ASSERT_EQ(log.lines().size(), 6u);
        const Lines cert_lines = CertLines(kUbuntuKey);
        EXPECT_EQ(Lines(log.lines().begin(), log.lines().begin() + 3),
                  Lines(cert_lines.begin(), cert_lines.begin() + 3));
        EXPECT_EQ(log.lines()[4], kDhLines[0]);
    }
    int status = -1;
    EXPECT_EQ(test::SpawnCapture({"openssl", "x509", "-in", kCert, "-noout", "-subject"}, status),
              "subject=C = US, ST = California, L = Tarnwick, O = Norvalis Corporation, "
              "OU = Qelmar Systems (Self-Signed), CN = zelk\n");
    // Valid for 8000 days from now: still in 7999 days, no longer in 8001.
    test::SpawnCapture({"openssl", "x509", "-in", kCert, "-noout", "-checkend", std::to_string(7999 * 86400)}, status);
    EXPECT_EQ(status, 0);
    test::SpawnCapture({"openssl", "x509", "-in", kCert, "-noout", "-checkend", std::to_string(8001 * 86400)}, status);
    EXPECT_EQ(status, 1);
    // The certificate's public key must equal the one derived from the key file; the non-empty
    // check stops two failed commands from passing as equal empty strings.
    const std::string cert_key = test::SpawnCapture({"openssl", "x509", "-in", kCert, "-noout", "-pubkey"}, status);
    EXPECT_EQ(test::SpawnCapture({"openssl", "pkey", "-in", kUbuntuKey, "-pubout"}, status), cert_key);
    EXPECT_NE(cert_key, "");
    // Masking with 077 keeps only the group and other bits, which must all be clear.
    EXPECT_EQ(ModeOf(kUbuntuKey) & 077, 0u) << "the private key is readable by others";
    // rfind with position 0 only matches at the start, so this checks that the text output begins
    // with the 2048-bit header.
    EXPECT_EQ(test::SpawnCapture({"openssl", "dhparam", "-in", kDhParam, "-noout", "-text"}, status)
                  .rfind("    DH Parameters: (2048 bit)\n", 0),
              0u);

    // Both present now: nothing runs, nothing is logged.
    test::RecordingRunner runner;
    test::LogCapture log;
    EXPECT_FALSE(nginxCreateSelfSignedSSLCert("zelk", kUbuntuKey).failed());
    // Both files now exist, so the runner records no call at all.
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_TRUE(log.lines().empty());
}

// Each failing step: what is logged at error level, what comes back, and
// that the later steps leave no trace.
TEST_F(NginxTest, FirstFailingStepEndsTheInstallation) {
    const std::string snippets = "/etc/nginx/snippets/";
    const struct {
        const char* name;
        std::function<void()> setup;
        std::string failing;  // "program:n", the n-th run of program fails with "boom\n"
        std::string error;
        Lines errors;     // every error-level line, in order
        Argvs last_runs;  // the final runs, in order
        // A path that must not exist after the failure, showing the later steps never ran; nullptr
        // for the last steps, where nothing later writes a file.
        const char* absent;
    } cases[] = {
        {"package install",
         [] {},
         "dpkg:1",
         "exit status 1",
         {"error: boom\n"},
         {{"dpkg", "-i", "./pkgs/nginx_1.18.0-1~bionic_amd64.deb"}},
         "/etc/nginx/snippets"},
        {"snippets directory",
         [] { Spit("/etc/nginx/snippets", "a file\n"); },
         "",
         "mkdir /etc/nginx/snippets/: file exists",
         {},
         {{"dpkg", "-i", "./pkgs/nginx_1.18.0-1~bionic_amd64.deb"}},
         "/etc/nginx/conf.d/zelk.conf"},
        {"certificate",
         [] {},
         "openssl:1",
         "exit status 1",
         {"error: boom\n", "error: Failed to create self-signed certificate"},
         {CertArgv(kUbuntuKey)},
         "/etc/nginx/snippets/ssl-cert.conf"},
        {"parameters",
         [] {},
         "openssl:2",
         "exit status 1",
         {"error: boom\n", "error: Failed to create self-signed certificate"},
         {CertArgv(kUbuntuKey), kDhArgv},
         "/etc/nginx/snippets/ssl-cert.conf"},
        {"a snippet",
         [] { fs::create_directories("/etc/nginx/snippets/ssl-http-params.conf"); },
         "",
         "open /etc/nginx/snippets/ssl-http-params.conf: is a directory",
         {"error: Failed to create SSL HTTP params file: /etc/nginx/snippets/ssl-http-params.conf"},
         {kDhArgv},
         "/etc/nginx/snippets/ssl-stream-params.conf"},
        {"site file",
         [] { fs::remove_all("/etc/nginx/conf.d"); },
         "",
         "open /etc/nginx/conf.d/zelk.conf: no such file or directory",
         {"error: Failed to create Zelk web config file: /etc/nginx/conf.d/zelk.conf"},
         {kDhArgv},
         "/etc/nginx/conf.d"},
        {"include test",
         [] { fs::remove("/etc/nginx/nginx.conf"); },
         "",
         "open /etc/nginx/nginx.conf: no such file or directory",
         {"error: Failed to check NGINX config file: /etc/nginx/nginx.conf"},
         {kDhArgv},
         "/etc/nginx/nginx.conf"},
        {"include append",
         // A readable main configuration on a read-only file system, reached
         // through a link: the replaced file, the link's target, is named.
         [] {
             // The link's target is a fixture under the source tree. It is readable and lacks the
             // include, so the check passes, but, as the expected error shows, its file system is
             // read-only, so the append fails.
             fs::remove("/etc/nginx/nginx.conf");
             fs::create_symlink(test::SourceDir() / "tests/sandbox/fixtures/etc/group", "/etc/nginx/nginx.conf");
         },
         "",
         "open " + (test::SourceDir() / "tests/sandbox/fixtures/etc/group").string() + ": read-only file system",
         {"error: Failed to add AMQP snippet to NGINX config file: /etc/nginx/nginx.conf"},
         {kDhArgv},
         nullptr},
        {"group membership",
         [] {},
         "usermod:1",
         "exit status 1",
         {"error: Failed to add nginx user to the zelk group", "error: boom\n"},
         {kDhArgv, kUsermod},
         nullptr},
    };
    ops::SetHostFacts(kBionic);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayDownNginxPackage();
        c.setup();
        test::RecordingRunner runner;
        // "program:n" is split at the colon, e.g. "openssl:2" becomes FailCall("openssl", 2, ...).
        // The second openssl run, the parameters, then prints "boom\n" and fails with "exit status
        // 1".
        if (!c.failing.empty()) {
            const auto colon = c.failing.find(':');
            runner.FailCall(c.failing.substr(0, colon), std::stoi(c.failing.substr(colon + 1)), "boom\n",
                            "exit status 1");
        }
        test::LogCapture log;

        // The returned error's text is compared, so it must be passed up unchanged from the
        // failing step.
        EXPECT_EQ(Nginx(kHome, "zelk", false, false).text(), c.error);

        // Only error-level lines are kept, since debug and info lines before the failure differ
        // between cases.
        Lines errors;
        for (const auto& line : log.lines()) {
            if (line.starts_with("error: ")) errors.push_back(line);
        }
        EXPECT_EQ(errors, c.errors);
        const Argvs argvs = runner.Argvs();
        // Only the tail of the runs is compared, e.g. "parameters" expects the certificate run and
        // then the parameters run last. The ASSERT keeps the iterator arithmetic inside the
        // vector.
        ASSERT_GE(argvs.size(), c.last_runs.size());
        EXPECT_EQ(Argvs(argvs.end() - static_cast<std::ptrdiff_t>(c.last_runs.size()), argvs.end()), c.last_runs);
        if (c.absent != nullptr) {
            EXPECT_FALSE(fs::exists(c.absent)) << c.absent;
        }
    }
    // A failed group membership logs usermod's output at error level and
    // then once more at debug level.
    LayDownNginxPackage();
    test::RecordingRunner runner;
    // usermod fails on its first run with its own message and status.
    runner.FailCall("usermod", 1, "usermod: user 'nginx' does not exist\n", "exit status 6");
    test::LogCapture log;
    EXPECT_EQ(Nginx(kHome, "zelk", false, false).text(), "exit status 6");
    // The last four lines show the order: the error line first, then usermod's output at error
    // level, then the same output again at debug level.
    EXPECT_EQ(
        Lines(log.lines().end() - 4, log.lines().end()),
        (Lines{"debug: Adding nginx user to the zelk group", "error: Failed to add nginx user to the zelk group",
               "error: usermod: user 'nginx' does not exist\n", "debug: usermod: user 'nginx' does not exist\n"}));
}

// Each case lays down its own main configuration and checks both the first run and a repeated one.
TEST_F(NginxTest, IncludeLineIsAppendedOnce) {
    const struct {
        const char* name;
        std::string before, after;
        const char* logged;
    } cases[] = {
        {"ends with a line break", "events {}\n", "events {}\n" + kInclude, "Appending AMQPS snippet to: "},
        // The last line is closed first, so an empty line stands before the include here too.
        {"no final line break", "events {}", "events {}\n" + kInclude, "Appending AMQPS snippet to: "},
        {"already there in a comment", "# include snippets/zelk-amqp.conf; later\n",
         "# include snippets/zelk-amqp.conf; later\n", "AMQPS snippet is already in: "},
    };
    ops::SetHostFacts(kBionic);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayDownNginxPackage();
        // Replaces the package's main configuration, so each case controls exactly what the
        // include check sees.
        Spit("/etc/nginx/nginx.conf", c.before);
        test::RecordingRunner runner;
        test::LogCapture log;
        EXPECT_FALSE(Nginx(kHome, "zelk", false, false).failed());
        EXPECT_EQ(Slurp("/etc/nginx/nginx.conf"), c.after);
        // The third line from the end, because the group step logs two lines after the include
        // step.
        EXPECT_EQ(log.lines().at(log.lines().size() - 3), "debug: " + std::string(c.logged) + "/etc/nginx/nginx.conf");
        // A second run finds it.
        EXPECT_FALSE(Nginx(kHome, "zelk", false, false).failed());
        // The second run must leave the file byte for byte as the first run left it.
        EXPECT_EQ(Slurp("/etc/nginx/nginx.conf"), c.after);
    }
}

// The choices are read from the old site file by the real grep.
TEST_F(NginxTest, UpdateConfigKeepsTheOldSitesChoices) {
    // The old paths differ from the new home, so the test shows that only the switches come from
    // the old file and the paths come from the argument.
    const std::string old_portal = "/opt/old/portal_vk";
    const std::string old_schema = "/opt/old/event_schema";
    const struct {
        const char* name;
        std::optional<std::string> old_site;
        bool http, amqp;
    } cases[] = {
        {"redirect, no amqp", zelkConf(old_portal, old_schema, false, false), false, false},
        {"port 80 served, amqp", zelkConf(old_portal, old_schema, true, true), true, true},
        {"redirect and amqp", zelkConf(old_portal, old_schema, false, true), false, true},
        {"redirect only in a comment", "# return 301 https was here\n", false, false},
        {"missing site file", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayDownNginxPackage();
        // Without an old file the choices come out as serving port 80 without AMQP. A comment
        // holding the redirect text counts as a redirect, since the match ignores comments.
        if (c.old_site) Spit("/etc/nginx/conf.d/zelk.conf", *c.old_site);
        test::LogCapture log;
        EXPECT_FALSE(NginxUpdateConfig("/opt/norvalis/zelk").failed());
        EXPECT_EQ(Slurp("/etc/nginx/conf.d/zelk.conf"),
                  zelkConf("/opt/norvalis/zelk/portal_vk", "/opt/norvalis/zelk/event_schema", c.http, c.amqp));
        // Reading the old choices logs nothing; only the write is logged.
        EXPECT_EQ(log.lines(), Lines{"debug: Writing web config file: /etc/nginx/conf.d/zelk.conf"});
    }
}

TEST_F(NginxTest, UpdateConfigReturnsTheWriteError) {
    // Without conf.d the site file can't be opened. The error comes back as text with no
    // error-level line, only the debug line logged before the write.
    fs::remove_all("/etc/nginx/conf.d");
    test::LogCapture log;
    EXPECT_EQ(NginxUpdateConfig("/opt/norvalis/zelk").text(),
              "open /etc/nginx/conf.d/zelk.conf: no such file or directory");
    EXPECT_EQ(log.lines(), Lines{"debug: Writing web config file: /etc/nginx/conf.d/zelk.conf"});
}

// The old layout's certificate snippet rides in the backup directory.
TEST_F(NginxTest, CertificateSnippetIsBackedUpAndRestored) {
    // Content unlike anything the install writes, so the restore is seen to bring back exactly the
    // backed-up bytes.
    const std::string old_snippet = "ssl_certificate /etc/ssl/certs/old.crt;\nssl_certificate_key /etc/old.key;\n";
    Spit("/etc/nginx/snippets/ssl-cert.conf", old_snippet);
    fs::create_directories("/root/backup");
    test::LogCapture log;
    EXPECT_FALSE(NginxBackupFiles("/root/backup").failed());
    EXPECT_EQ(Slurp("/root/backup/ssl-cert.conf"), old_snippet);
    // A successful backup logs nothing, unlike the restore, which logs its source and target.
    EXPECT_TRUE(log.lines().empty());

    Spit("/etc/nginx/snippets/ssl-cert.conf", "new\n");
    // The trailing "/" on the backup directory leaves no doubled slash in the logged source path.
    EXPECT_FALSE(NginxRestoreFiles("/root/backup/").failed());
    EXPECT_EQ(Slurp("/etc/nginx/snippets/ssl-cert.conf"), old_snippet);
    EXPECT_EQ(log.lines(),
              (Lines{"info: Copy /root/backup/ssl-cert.conf", "info:   To /etc/nginx/snippets/ssl-cert.conf"}));
}

// A failed copy's error is logged as a warning and returned; a link in the
// backup where the snippet comes back from is refused, and one where it goes
// in is replaced, never written through.
TEST_F(NginxTest, FailedCopiesLogTheirErrorAsWarning) {
    test::LogCapture log;
    const std::string missing = "open /etc/nginx/snippets/ssl-cert.conf: no such file or directory";
    // A backup with no snippet to copy returns the open error and logs the same text as a warning.
    EXPECT_EQ(NginxBackupFiles("/root/backup").text(), missing);
    EXPECT_EQ(log.lines(), Lines{"warning: " + missing});
    log.Clear();
    // The restore logs its copy lines before it tries to open the source, so they appear even when
    // it fails.
    EXPECT_EQ(NginxRestoreFiles("/root/none").text(), "open /root/none/ssl-cert.conf: no such file or directory");
    EXPECT_EQ(log.lines(), (Lines{"info: Copy /root/none/ssl-cert.conf", "info:   To /etc/nginx/snippets/ssl-cert.conf",
                                  "warning: open /root/none/ssl-cert.conf: no such file or directory"}));

    // A root-only file and a link to it in the backup test that copies never follow links.
    Spit("/root/secret", "root only\n", 0600);
    Spit("/etc/nginx/snippets/ssl-cert.conf", "snippet\n");
    fs::create_directories("/root/backup");
    fs::create_symlink("/root/secret", "/root/backup/ssl-cert.conf");
    log.Clear();
    const std::string loop = "open /root/backup/ssl-cert.conf: too many levels of symbolic links";
    // The restore refuses to open a link as its source, reported as too many levels of symbolic
    // links, and leaves the snippet as it was.
    EXPECT_EQ(NginxRestoreFiles("/root/backup").text(), loop);
    EXPECT_EQ(log.lines().back(), "warning: " + loop);
    EXPECT_EQ(Slurp("/etc/nginx/snippets/ssl-cert.conf"), "snippet\n");
    // The backup replaces the link with a regular file holding the snippet, and the link's target
    // keeps its content.
    EXPECT_FALSE(NginxBackupFiles("/root/backup").failed());
    EXPECT_FALSE(fs::is_symlink("/root/backup/ssl-cert.conf"));
    EXPECT_EQ(Slurp("/root/backup/ssl-cert.conf"), "snippet\n");
    EXPECT_EQ(Slurp("/root/secret"), "root only\n");
}

// With the real rm: the three files go, and files already gone are no failure.
TEST_F(NginxTest, CleanupDeletesTheFilesAndPassesOverMissingOnes) {
    ops::SetHostFacts(kBionic);
    // The three files the install may create on the Ubuntu family.
    for (const auto& path : {kCert, kDhParam, kUbuntuKey}) Spit(path, "x\n");
    test::LogCapture log;
    EXPECT_FALSE(NginxCleanup().failed());
    for (const auto& path : {kCert, kDhParam, kUbuntuKey}) EXPECT_FALSE(fs::exists(path)) << path;
    // A second call, with all three already gone, still succeeds.
    EXPECT_FALSE(NginxCleanup().failed());
    // Neither call logs anything, failing or not.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace zelk::install
