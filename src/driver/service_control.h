#pragma once

#include <string>

#include "model/zelk.h"

namespace zelk::driver {

// The closing steps of install and upgrade and the opening step of upgrade.
// Each returns only when it succeeded; a failure ends the run.

// Hands home, data, log and /etc/zelk to the owner, closes them to other
// users while opening their parents, and deletes batch files from home. A
// log directory this run left out (see logDirectoryLeftOut) gets nothing.
void postInstall(const model::ZELK& zelk);

// Recursive change of owner of path to user:group.
void chown(const std::string& path, const std::string& user, const std::string& group);

// Other users lose read and search permission on path and below it (links
// there left alone), and gain them on its parent alone, unless the owner's
// services reach path through the parent already (an administrator's
// 0750 root:<owner>, say).
void permissions(const std::string& path, const std::string& owner);

// Deletes every non-directory under the installation directory (NRVL_HOME)
// whose name ends in ".bat", walking it by descriptor (ops/tree_walk).
// Symbolic links are deleted, never followed. Silent, and never fails.
void removeBatFiles();

// Restarts the four units, enabling them at boot when enable is set. On a Red
// Hat family host with SELinux enabled they are only enabled, with a warning.
void startServices(bool enable);

// Stops the four units in reverse start order.
void stopServices();

}  // namespace zelk::driver
