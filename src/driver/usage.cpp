/*
 * Holds the installer's help as one constant text: the commands, the global flags, then the flags
 * of install and remove under their own headings. UsageText hands out a view of it, and usage
 * writes that same text to standard error, so the two always match.
 */
#include "driver/usage.h"

#include <cstdio>

namespace zelk::driver {

namespace {

// Tabs lead the description lines of -clean and -force, blanks all others.
constexpr std::string_view kUsage =
    "Usage:\n"
    "  ./installer [ install | upgrade | remove ] [flags]\n"
    "\n"
    "Where flags include:\n"
    "    -h  Print this help message and exit\n"
    "\n"
    "    -v  Print the Zelk version and exit\n"
    "\n"
    "    -verbose <debug|info|warn|error>\n"
    "        The installer output level (default is \"info\")\n"
    "\n"
    "Used with install command:\n"
    "    -http\n"
    "        Enable the HTTP (80) port (default is HTTPS/443 only)\n"
    "\n"
    "    -amqp\n"
    "        Enable the RabbitMQ Management UI. Must use -rabbitmq.password to set the RabbitMQ password.\n"
    "        To access the RabbitMQ Management console use: https://<hostname>/amqp/.\n"
    "\n"
    "    # Zelk configuration:\n"
    "    -zelk.owner <user>\n"
    "        The user that owns the Zelk application and data directories (default is \"zelk\")\n"
    "\n"
    "    -zelk.home <path>\n"
    "        The Zelk installation directory (default is \"/opt/norvalis/zelk\")\n"
    "\n"
    "    -zelk.data <path>\n"
    "        The Zelk data directory (default is \"/data/norvalis/zelk\")\n"
    "\n"
    "    -zelk.log <path>\n"
    "        The Zelk log directory (default is \"/var/log/norvalis/zelk\")\n"
    "\n"
    "    -zelk.username <user-name>\n"
    "        The Zelk administrator user name (default is \"admin\")\n"
    "\n"
    "    -zelk.password <password>\n"
    "        The Zelk administrator password (default is \"qelto\")\n"
    "\n"
    "    # RabbitMQ configuration:\n"
    "    -rabbitmq.username <user-name>\n"
    "        The RabbitMQ user name (default is \"admin\")\n"
    "\n"
    "    -rabbitmq.password <password>\n"
    "        The RabbitMQ password (by default the password is randomly generated)\n"
    "\n"
    "    -rabbitmq.cluster <cluster>\n"
    "        The RabbitMQ cluster name (default is \"zelk\")\n"
    "\n"
    "    -rabbitmq.vhost <vhost>\n"
    "        The RabbitMQ Virtual Host used by Zelk (default is \"vk\")\n"
    "\n"
    "Used with remove command:\n"
    "    -clean\n"
    "    \tDelete the Zelk event archives and log files during removal (by default, the Zelk data is retained)\n"
    "\n"
    "    -force\n"
    "    \tAttempt to remove Zelk without checking the version\n"
    "\n";

}  // namespace

// The view points at a string literal, which lives for the whole run, so callers may keep it
// without copying.
std::string_view UsageText() { return kUsage; }

void usage() {
    // Writes exactly kUsage.size() bytes, so no character is taken for a format directive and no
    // ending null is needed; the flush that follows leaves nothing of the text waiting in the
    // stream's buffer when the call returns.
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    std::fflush(stderr);
}

}  // namespace zelk::driver
