#pragma once

#include <string>

#include "model/rabbitmq.h"
#include "model/zelk.h"
#include "model/zelk_flags.h"

namespace zelk::driver {

// The parameter record in the working directory, written by install and read
// back by remove.
inline constexpr const char* kParametersFile = "installed.yaml";

// Asks for consent to the licence agreement and, on a host without a product
// info file, to telemetry, then saves the product info file. ZELK_SKIP_EULA
// set to exactly "yes" skips both questions and turns telemetry on. A
// refused agreement ends the run with status 1.
void acceptEULA();

// Writes the run's parameters to installed.yaml, with uid as its identifier
// and the telemetry consent as chosen. A failure is logged; the run goes on.
void saveParameters(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq, const std::string& uid);

// Logs the install parameters at info level, the passwords not shown.
void printParameters(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq, const model::ZELKFlags& flags);

// Prints the block that describes the installation found on the host: the
// installed version with zelk's owner and directories.
void printZelkInfo(const model::ZELK& zelk);

}  // namespace zelk::driver
