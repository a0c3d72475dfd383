/*
 * Installs NGINX from the shipped package and sets it up as the platform's web and AMQPS front.
 * Nginx runs each step in turn: package install, removal of the default site, the snippets
 * directory, the certificate and Diffie-Hellman files, the snippet files, the site file, the
 * stream include in the main configuration, and the nginx user's group membership. Each step
 * returns at its first failure, and whatever earlier steps did stays in place. The key path from
 * NginxKeyPath is used both for openssl's -keyout and for the ssl-cert snippet, so the certificate
 * and its configuration name the same key file.
 */
#include "install/nginx.h"

#include <unistd.h>

#include <string_view>

#include "install/nginx_site.h"
#include "ops/directories.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/host_check.h"
#include "ops/host_facts.h"
#include "ops/line_file.h"
#include "ops/logger.h"
#include "ops/packages.h"
#include "ops/paths.h"
#include "ops/process.h"

namespace zelk::install {

namespace {

// Mode used for every snippet file and for the site file: owner read-write, everyone else
// read-only.
constexpr mode_t kFileMode = 0644;
// Subject prefix handed to openssl -subj; nginxCreateSelfSignedSSLCert appends the host's IP
// address as the CN value.
constexpr std::string_view kCertSubject =
    "/C=US/ST=California/L=Tarnwick/O=Norvalis Corporation/OU=Qelmar Systems (Self-Signed)/CN=";

// One file to write: its target path, its full content, and the log prefix that gets the path
// appended when the write fails.
struct Snippet {
    const char* path;
    std::string content;
    const char* failure;
};

// Writes the snippets in order; the first failure is logged and returned.
Error WriteSnippets(const std::string& key) {
    // All contents are built before anything is written, and the array order is the write order.
    // The ssl-cert snippet is formatted from key, so it points at the same file openssl wrote the
    // key to.
    const Snippet snippets[] = {
        {ops::kSslCertSnippet, SslCertConf(ops::kSelfSignedCert, key),
         "Failed to create SSL certificate config file: "},
        {ops::kSslCommonParamsSnippet, std::string(kSslCommonParams), "Failed to create SSL common params file: "},
        {ops::kSslHttpParamsSnippet, std::string(kSslHttpParams), "Failed to create SSL HTTP params file: "},
        {ops::kSslStreamParamsSnippet, std::string(kSslStreamParams), "Failed to create SSL stream params file: "},
        {ops::kAmqpSnippet, std::string(kZelkAmqpConf), "Failed to create Zelk AMQP config file: "},
    };
    auto& log = ops::standardLogger();
    for (const auto& snippet : snippets) {
        log.LogDebug(std::string("Writing: ") + snippet.path);
        // On a failure the loop stops, so later snippets are not written and the earlier ones stay
        // on disk.
        if (Error err = ops::ReplaceFileAtPath(snippet.path, snippet.content, kFileMode); err.failed()) {
            log.LogError(snippet.failure + std::string(snippet.path));
            return err;
        }
    }
    return Error();
}

// Appends the stream server's include line unless some line holds it.
Error IncludeAmqpSnippet() {
    auto& log = ops::standardLogger();
    log.LogDebug(std::string("Checking if AMQPS snippet is in: ") + ops::kNginxMainConf);
    // An error here means the check itself failed. Otherwise the result says whether some line
    // equals the include, and that keeps reruns from appending it twice.
    Result<bool> found = ops::CheckLineInFile(ops::kNginxMainConf, std::string(kAmqpInclude));
    if (!found) {
        log.LogError(std::string("Failed to check NGINX config file: ") + ops::kNginxMainConf);
        return found.error();
    }
    if (*found) {
        log.LogDebug(std::string("AMQPS snippet is already in: ") + ops::kNginxMainConf);
        return Error();
    }
    log.LogDebug(std::string("Appending AMQPS snippet to: ") + ops::kNginxMainConf);
    // An empty line, then the include.
    if (Error err = ops::AppendLinesAtomically(ops::kNginxMainConf, {"", std::string(kAmqpInclude)}); err.failed()) {
        log.LogError(std::string("Failed to add AMQP snippet to NGINX config file: ") + ops::kNginxMainConf);
        return err;
    }
    return Error();
}

// The portal's files belong to the product owner's group.
Error AddNginxUserToGroup(const std::string& group) {
    auto& log = ops::standardLogger();
    log.Debugf("Adding nginx user to the {} group", group);
    // usermod -a -G adds group to nginx's supplementary groups and keeps the groups it already
    // has.
    ops::RunResult result = ops::Run({"usermod", {"-a", "-G", group, "nginx"}});
    if (result.error.failed()) {
        log.Errorf("Failed to add nginx user to the {} group", group);
        log.LogError(result.output);
    }
    // The output goes to the debug log whatever the outcome; on failure it has also gone to the
    // error log above.
    log.LogDebug(std::move(result.output));
    return result.error;
}

}  // namespace

// home locates the portal and schema directories for the site file. group receives the nginx user.
// http and amqp choose the site file's variants.
Error Nginx(const std::string& home, const std::string& group, bool http, bool amqp) {
    auto& log = ops::standardLogger();
    const std::string package = ops::NginxPackageFile();
    const std::string key = NginxKeyPath();
    // yum localinstall is the default; any host that is not in the Red Hat family switches to dpkg
    // -i on the same package file.
    ops::Command install{"yum", {"localinstall", "-y", package}};
    if (!ops::hostFacts().isRedHat) {
        log.LogDebug("Installing " + package);
        install = {"dpkg", {"-i", package}};
    }
    if (Error err = ops::RunLogged(install, ops::kDebugOnSuccess); err.failed()) return err;

    // The package's own site would answer on port 80 beside ours.
    ::unlink(ops::kNginxDefaultSite);

    // The snippet files are written into this directory, so it must exist before WriteSnippets
    // runs.
    if (Error err = ops::MkdirAll(ops::kNginxSnippetsDir, 0755); err.failed()) return err;
    // The certificate and key are made before the snippets that reference them. The host's IP
    // address becomes the certificate's common name.
    if (Error err = nginxCreateSelfSignedSSLCert(ops::HostIPAddress(), key); err.failed()) {
        log.LogError("Failed to create self-signed certificate");
        return err;
    }
    if (Error err = WriteSnippets(key); err.failed()) return err;
    if (Error err = writeNginxConfig(home, http, amqp); err.failed()) {
        log.LogError(std::string("Failed to create Zelk web config file: ") + ops::kNginxSiteFile);
        return err;
    }
    // This runs only after the snippets are written, so the include line never points at a missing
    // file.
    if (Error err = IncludeAmqpSnippet(); err.failed()) return err;
    return AddNginxUserToGroup(group);
}

// Only the certificate's existence is checked; if it exists, nothing new is generated and the
// current key file is left untouched. The Diffie-Hellman file is checked on its own, so a host
// that has the certificate but no parameters gets only the parameters.
Error nginxCreateSelfSignedSSLCert(const std::string& cn, const std::string& key) {
    auto& log = ops::standardLogger();
    if (!ops::PathExists(ops::kSelfSignedCert)) {
        log.LogDebug("Creating SSL certificate by executing openssl command");
        log.LogDebug("SSL key file: " + key);
        log.LogDebug(std::string("SSL certificate file: ") + ops::kSelfSignedCert);
        const std::string subject = std::string(kCertSubject) + cn;
        // openssl req -x509 -newkey writes a fresh RSA key and a self-signed certificate in one
        // run; -nodes leaves the key unencrypted.
        if (Error err = ops::RunLogged({"openssl",
                                        {"req", "-x509", "-nodes", "-days", "8000", "-newkey", "rsa:2048", "-keyout",
                                         key, "-out", ops::kSelfSignedCert, "-subj", subject}},
                                       ops::kDebugOnSuccess);
            err.failed()) {
            return err;
        }
    }
    // An existing parameters file is kept as it is.
    if (ops::PathExists(ops::kDhParamFile)) return Error();
    log.LogInfo(std::string("    Creating Diffie-Hellman parameters file: ") + ops::kDhParamFile);
    return ops::RunLogged({"openssl", {"dhparam", "-out", ops::kDhParamFile, "2048"}}, ops::kDebugOnSuccess);
}

// Example: home "/opt/zelk" yields "root /opt/zelk/portal_vk;" and "alias
// /opt/zelk/event_schema/;" in the site file.
Error writeNginxConfig(const std::string& home, bool http, bool amqp) {
    const std::string portal = ops::JoinPath(home, "portal_vk");
    const std::string schema = ops::JoinPath(home, "event_schema");
    ops::standardLogger().LogDebug(std::string("Writing web config file: ") + ops::kNginxSiteFile);
    return ops::ReplaceFileAtPath(ops::kNginxSiteFile, zelkConf(portal, schema, http, amqp), kFileMode);
}

}  // namespace zelk::install
