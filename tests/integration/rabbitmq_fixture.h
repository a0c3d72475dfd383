// Shared set-up of the broker tests that run in a sandbox: the hosts of
// each family, the files the broker steps write, and a reply that makes each
// run's output name the run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ops/host_facts.h"
#include "ops/process.h"
#include "support/file_mode.h"
#include "support/run_values.h"

namespace zelk::install {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

inline const std::string kEnvFile = "/etc/rabbitmq/rabbitmq-env.conf";
inline const std::string kConfigFile = "/etc/rabbitmq/rabbitmq.config";
inline const std::string kPinFile = "/etc/apt/preferences.d/erlang";

inline const std::string kEnvText = "NODENAME=rabbit@localhost";
inline const std::string kConfigText =
    "\n[{rabbit, [{vm_memory_high_watermark_paging_ratio, 0.8}, {vm_memory_high_watermark, {absolute, "
    "\"512MiB\"}}]}].\n";
inline const std::string kPinText =
    "# /etc/apt/preferences.d/erlang\nPackage: erlang*\nPin: version 1:22.3.*\nPin-Priority: 1000\n\n"
    "Package: esl-erlang\nPin: version 1:22.3.*\nPin-Priority: 1000\n";

inline const ops::HostFacts kRedHat7{
    .isRedHat = true, .osName = "CentOS Linux", .osVersion = "7", .osMajorVersion = "7", .osTag = "centos_7"};
inline const ops::HostFacts kRedHat8{.isRedHat = true,
                                     .osName = "Red Hat Enterprise Linux",
                                     .osVersion = "8.6",
                                     .osMajorVersion = "8",
                                     .osTag = "centos_8"};
inline const ops::HostFacts kUbuntu16{
    .osName = "Ubuntu", .osVersion = "16.04.7 LTS (Xenial Xerus)", .osCodename = "xenial", .osTag = "ubuntu_16"};
inline const ops::HostFacts kDebian10{
    .osName = "Debian GNU/Linux", .osVersion = "10 (buster)", .osCodename = "bionic", .osTag = "ubuntu_18"};

// Answers every run with its program and first argument, so the log shows
// whose output went where (never a password: that is a later argument).
inline ops::RunResult Echo(const ops::Command& command) {
    return {command.program + " " + (command.args.empty() ? "" : command.args[0]) + "\n", Error()};
}

template <typename T>
std::vector<T> Join(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <typename T>
std::vector<T> Take(const std::vector<T>& v, std::size_t n) {
    return std::vector<T>(v.begin(), v.begin() + static_cast<long>(n));
}

// A host where the RabbitMQ package has made /etc/rabbitmq and apt its
// preferences directory, none of the files written yet, under the mask the
// installer sets for itself.
class RabbitMQHostTest : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }
    void TearDown() override { test::ResetRunValues(); }

    static void Reset() {
        for (const auto& file : {kEnvFile, kConfigFile, kPinFile}) fs::remove(file);
        fs::create_directories("/etc/rabbitmq");
        fs::create_directories("/etc/apt/preferences.d");
    }

    // A fresh host of the given facts; without pin_dir apt's preferences
    // directory is missing, so the pin file cannot be written.
    static void UseHost(const ops::HostFacts& facts, bool pin_dir = true) {
        Reset();
        if (!pin_dir) fs::remove_all("/etc/apt/preferences.d");
        ops::SetHostFacts(facts);
    }

    test::UmaskScope mask_{022};
};

}  // namespace zelk::install
