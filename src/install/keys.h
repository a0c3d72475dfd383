#pragma once

#include <string>
#include <vector>

#include "model/error.h"
#include "model/result.h"

namespace zelk::install {

// Has the launcher in launcherHome() write the keys file and the broker
// settings file home/etc/rabbitmq.json for the given broker account, then
// makes the keys file readable by its owner alone (chmod 400). A keys file
// already there (kept by a removal without -clean) is first copied beside
// itself as "keys.<YYYYMMDDhhmmss>" (local time) with its mode and owner,
// and the info line "Kept the previous keys file as <copy>" logged; when
// that copy fails its error is returned and the launcher is not run. The
// password reaches the launcher in its environment only: nothing is logged
// but a failed run's output, with the password masked. Call after Launcher.
Error CreateKeysFile(const std::string& home, const std::string& user, const std::string& password,
                     const std::string& vhost);

// Has the launcher's jar create, in the existing directory destination, the
// application of the service configuration file config. Only a failed run's
// output reaches the log, at debug level. "launcher path is not set" before
// Launcher has run.
Error CreateApplication(const std::string& config, const std::string& destination);

// The clear text of cipher under the current key of the keys file, from the
// launcher's decryption jar, without the final line feeds of its output.
// Logs nothing of its own. "launcher path is not set" before Launcher.
Result<std::string> Decrypt(const std::string& cipher);

// Runs "java -jar lib/<jar> args..." in dir, where jar is the first entry of
// dir/lib beginning with prefix, with the extra environment entries. Returns
// the whole output; on failure only the error, and the output is dropped.
Result<std::string> runJavaCmd(const std::string& dir, const std::string& prefix, const std::vector<std::string>& env,
                               const std::vector<std::string>& args);

// The decryption run's two environment entries from the keys file:
// "nrvl_zelk_current_key=<name>" and "<name>=<key>" (empty parts when the
// entries are missing). A keys file larger than 64 KiB is an error.
Result<std::vector<std::string>> readKeysFile();

// The first entry of dir, in name order, whose name begins with prefix;
// "not found" when there is none.
Result<std::string> findFile(const std::string& dir, const std::string& prefix);

}  // namespace zelk::install
