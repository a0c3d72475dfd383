#pragma once

namespace zelk::driver {

// The driver's start-up, after the system operations have prepared
// themselves and before the command line: log lines go to standard output in
// the product's format, the spinners' stop signal is made and the installer's
// own version is read from the package's zelk.json ("Unknown", after a
// warning, when unreadable). What is installed is found by FindInstallation.
void StartUp();

// For install and upgrade, before anything changes: a package whose version
// start-up could not read would be installed as "Unknown" and fail only at
// its version file, so the run ends with status 1, naming zelk.json and why.
void RefuseUnreadablePackageVersion();

// What is installed, from /etc/environment: NRVL_HOME (the file's value, else
// the process's), and when that directory exists NRVL_DATA, NRVL_LOG, the
// home's owner and the version of its portal_vk/zelk.json, or else of the old
// layout's manifest (then zelk13Installed, and the old layout's
// NORVALIS_LOCAL_REPOSITORY from the file alone; an old manifest without a
// version leaves the layout untold). A home that is an earlier upgrade's
// backup put back takes from that upgrade's record what the host no longer
// shows: the places, the owner, and the old layout's version. An
// unreadable /etc/environment (logged) means nothing is installed, whatever
// the process environment holds. The previous version of the component
// installers is set to the installed version in every case.
void FindInstallation();

}  // namespace zelk::driver
