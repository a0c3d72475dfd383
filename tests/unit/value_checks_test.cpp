// The install's value checks on the host's own directories: the rules that
// need no sandbox (the text of a value, links and paths in /tmp). The
// sandbox cases of install_early_end_test and upgrade_early_end_test show the
// rest.
#include "driver/value_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zelk::driver {
namespace {

namespace fs = std::filesystem;

struct Values {
    model::ZELK zelk;
    model::Rabbitmq rabbitmq;
};

// The sample's values, all of them fit.
Values Fit() {
    return {.zelk = {.Home = "/opt/norvalis/zelk",
                     .Data = "/data/norvalis",
                     .Log = "/var/log/norvalis",
                     .Owner = "zelk",
                     .Username = "admin",
                     .Password = "Sample-Portal-Pass1",
                     .LauncherServices = {"syslog_col_vk"},
                     .Tools = {"zelk_tools"}},
            .rabbitmq = {.Username = "zelk", .Password = "Broker-Pass1", .VHost = "zelk", .Cluster = "zelk-cluster"}};
}

struct Case {
    std::string name;
    std::function<void(Values&)> change;
    std::string error;  // "" when accepted
};

// Each case changes the fit values and is refused with its message, or
// accepted.
void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Values values = Fit();
        c.change(values);
        EXPECT_EQ(CheckInstallValues(values.zelk, values.rabbitmq).text(), c.error);
    }
}

std::function<void(Values&)> Owner(std::string owner) {
    return [owner](Values& v) { v.zelk.Owner = owner; };
}

std::string RefusedOwner(const std::string& shown, const std::string& rule) {
    return "Invalid value " + shown + " for -zelk.owner: " + rule;
}

TEST(CheckInstallValues, OwnerNamesUnsafeForItsFilesAndProgramsAreRefused) {
    Check({
        {"Empty", Owner(""), RefusedOwner("\"\"", "empty")},
        {"Long", Owner(std::string(33, 'z')),
         RefusedOwner("\"" + std::string(33, 'z') + "\"", "longer than 32 characters")},
        {"LineBreak", Owner("zelk\nroot"), RefusedOwner("\"zelk\\nroot\"", "holds a control character")},
        {"Blank", Owner("Zelk Admin"), RefusedOwner("\"Zelk Admin\"", "holds a blank")},
        {"Colon", Owner("zelk:root"), RefusedOwner("\"zelk:root\"", "holds \":\"")},
        {"Comma", Owner("zelk,root"), RefusedOwner("\"zelk,root\"", "holds \",\"")},
        {"Slash", Owner("zelk/x"), RefusedOwner("\"zelk/x\"", "holds \"/\"")},
        {"LeadingDash", Owner("-zelk"),
         RefusedOwner("\"-zelk\"", "begins with \"-\", which programs take for an option")},
        {"AllDigits", Owner("1000"), RefusedOwner("\"1000\"", "only digits, which programs take for a uid")},
        {"Dot", Owner("."), RefusedOwner("\".\"", "\".\" and \"..\" name directories")},
        {"DotDot", Owner(".."), RefusedOwner("\"..\"", "\".\" and \"..\" name directories")},
        {"Root", Owner("root"), RefusedOwner("\"root\"", "an account of uid 0, so the services would run as root")},
    });
}

// What useradd itself judges: the Debian family takes all of these, the
// Red Hat family most.
TEST(CheckInstallValues, OwnerNamesUseraddJudgesAreAccepted) {
    Check({
        {"Plain", Owner("zelk"), ""},
        {"Capital", Owner("Zelk"), ""},
        {"Dotted", Owner("svc.zelk"), ""},
        {"Person", Owner("john.doe"), ""},
        {"LeadingDigit", Owner("1zelk"), ""},
        {"MachineAccount", Owner("zelk$"), ""},
        {"Underscore", Owner("_zelk-svc_1"), ""},
        {"AtTheLimit", Owner(std::string(32, 'z')), ""},
        {"DotsWithin", Owner("..zelk"), ""},
    });
}

std::function<void(Values&)> Dirs(std::string home, std::string data, std::string log) {
    return [=](Values& v) {
        v.zelk.Home = home;
        v.zelk.Data = data;
        v.zelk.Log = log;
    };
}

const std::string kCharacters = ": only ASCII letters, digits and the characters / . _ - + @ are allowed";

TEST(CheckInstallValues, DirectoriesAreRefusedByTheirText) {
    Check({
        {"RelativeHome", Dirs("zelkhome", "/data/norvalis", "/var/log/norvalis"),
         "Invalid value \"zelkhome\" for -zelk.home: not an absolute path"},
        {"RootHome", Dirs("/opt/..", "/data/norvalis", "/var/log/norvalis"),
         "Invalid value \"/opt/..\" for -zelk.home: the root directory"},
        {"BlankInTheHome", Dirs("/opt/my zelk", "/data/norvalis", "/var/log/norvalis"),
         "Invalid value \"/opt/my zelk\" for -zelk.home" + kCharacters},
        {"TabInTheData", Dirs("/opt/norvalis/zelk", "/data/\tnorvalis", "/var/log/norvalis"),
         "Invalid value \"/data/\\tnorvalis\" for -zelk.data: holds a control character"},
        // A line of its own in /etc/environment.
        {"LineBreakInTheHome", Dirs("/opt/zelk\nLD_PRELOAD=/tmp/evil.so", "/data/norvalis", "/var/log/norvalis"),
         "Invalid value \"/opt/zelk\\nLD_PRELOAD=/tmp/evil.so\" for -zelk.home: holds a control character"},
        {"SystemData", Dirs("/opt/norvalis/zelk", "/var/lib", "/var/log"),
         "Invalid value \"/var/lib\" for -zelk.data: a system directory"},
        {"SystemLogByItsDots", Dirs("/opt/norvalis/zelk", "/data/norvalis", "/var/log/norvalis/.."),
         "Invalid value \"/var/log/norvalis/..\" for -zelk.log: a system directory"},
        {"SystemLogWithATrailingSlash", Dirs("/opt/norvalis/zelk", "/data/norvalis", "/var/log/"),
         "Invalid value \"/var/log/\" for -zelk.log: a system directory"},
        {"DataIsTheHome", Dirs("/opt/norvalis/zelk", "/opt/norvalis/zelk/", "/var/log/norvalis"),
         "Invalid value \"/opt/norvalis/zelk/\" for -zelk.data: inside the installation directory "
         "/opt/norvalis/zelk"},
        {"DataInsideTheHome", Dirs("/opt/norvalis/zelk", "/opt/norvalis/zelk/data", "/var/log/norvalis"),
         "Invalid value \"/opt/norvalis/zelk/data\" for -zelk.data: inside the installation directory "
         "/opt/norvalis/zelk"},
        {"LogInsideTheHome", Dirs("/opt/norvalis//zelk", "/data/norvalis", "/opt/norvalis/zelk/log"),
         "Invalid value \"/opt/norvalis/zelk/log\" for -zelk.log: inside the installation directory "
         "/opt/norvalis/zelk"},
        // None may hold another: whoever owns the outer one could swap the
        // inner one for a link.
        {"HomeInsideTheData", Dirs("/data/norvalis/zelk", "/data/norvalis", "/var/log/norvalis"),
         "Invalid value \"/data/norvalis/zelk\" for -zelk.home: inside the data directory /data/norvalis"},
        {"HomeInsideTheLog", Dirs("/var/log/norvalis/zelk", "/data/norvalis", "/var/log/norvalis"),
         "Invalid value \"/var/log/norvalis/zelk\" for -zelk.home: inside the log directory /var/log/norvalis"},
        {"LogInsideTheData", Dirs("/opt/norvalis/zelk", "/srv/zd", "/srv/zd/logs"),
         "Invalid value \"/srv/zd/logs\" for -zelk.log: inside the data directory /srv/zd"},
        {"DataInsideTheLog", Dirs("/opt/norvalis/zelk", "/var/log/norvalis/data", "/var/log/norvalis"),
         "Invalid value \"/var/log/norvalis/data\" for -zelk.data: inside the log directory /var/log/norvalis"},
        {"DataIsTheLog", Dirs("/opt/norvalis/zelk", "/srv/zd", "/srv//zd/"),
         "Invalid value \"/srv//zd/\" for -zelk.log: inside the data directory /srv/zd"},
        {"DataBesideTheHome", Dirs("/opt/norvalis/zelk", "/opt/norvalis/zelk-data", "/var/log/norvalis"), ""},
    });
}

TEST(CheckInstallValues, DirectoriesAreMadeCanonical) {
    Values values = Fit();
    values.zelk.Home = "/opt//norvalis/zelk/";
    values.zelk.Data = "/data/x/../norvalis";
    values.zelk.Log = "/var/log/./norvalis";
    ASSERT_FALSE(CheckInstallValues(values.zelk, values.rabbitmq).failed());
    EXPECT_EQ(values.zelk.Home, "/opt/norvalis/zelk");
    EXPECT_EQ(values.zelk.Data, "/data/norvalis");
    EXPECT_EQ(values.zelk.Log, "/var/log/norvalis");
}

// A temporary directory lies in /tmp, which every user can write: a link
// there can be changed between the check and the install.
TEST(CheckInstallValues, DirectoriesAreRefusedWhereTheyLead) {
    test::TempDir tmp;
    fs::create_symlink("/var", tmp / "var");
    fs::create_symlink("/etc", tmp / "etc");
    fs::create_directory(tmp / "real");
    const std::string dir = tmp.path().string();
    Check({
        {"LinkIntoASystemDirectory", Dirs("/opt/norvalis/zelk", dir + "/var/lib", "/var/log/norvalis"),
         "Invalid value \"" + dir + "/var/lib\" for -zelk.data (resolves to \"/var/lib\"): a system directory"},
        {"LinkToASystemDirectory", Dirs("/opt/norvalis/zelk", "/data/norvalis", dir + "/etc"),
         "Invalid value \"" + dir + "/etc\" for -zelk.log (resolves to \"/etc\"): a system directory"},
        {"ThroughTmp", Dirs(dir + "/real/zelk", "/data/norvalis", "/var/log/norvalis"),
         "Invalid value \"" + dir + "/real/zelk\" for -zelk.home: below /tmp, which a user other than root can write"},
        {"TmpItself", Dirs("/opt/norvalis/zelk", "/tmp", "/var/log/norvalis"),
         "Invalid value \"/tmp\" for -zelk.data: a system directory"},
    });
}

TEST(CheckInstallValues, OtherValuesMustHoldNoControlCharacter) {
    Check({
        {"VirtualHost", [](Values& v) { v.rabbitmq.VHost = "zelk\tprod"; },
         "Invalid value \"zelk\\tprod\" for -rabbitmq.vhost: holds a control character"},
        {"PortalUser", [](Values& v) { v.zelk.Username = "admin\x1b[2J"; },
         "Invalid value \"admin\\x1b[2J\" for -zelk.username: holds a control character"},
        {"BrokerPasswordIsNotShown", [](Values& v) { v.rabbitmq.Password = std::string("br\0ker", 6); },
         "Invalid value for -rabbitmq.password: holds a control character"},
        {"ToolName", [](Values& v) { v.zelk.Tools.push_back("zelk_tools\r"); },
         "Invalid item \"zelk_tools\\r\" of zelk.tools in zelk.yaml: holds a control character"},
        {"PrintableEverywhere", [](Values& v) { v.rabbitmq.Password = "p@ss w%rd\"'"; }, ""},
    });
}

}  // namespace
}  // namespace zelk::driver
