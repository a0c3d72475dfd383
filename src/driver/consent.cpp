#include "driver/consent.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "driver/config.h"
#include "driver/end_process.h"
#include "driver/installed_state.h"
#include "driver/stopped_run.h"
#include "ops/console.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/line_reader.h"
#include "ops/logger.h"
#include "ops/process.h"
#include "ops/product_info.h"
#include "ops/stop_request.h"
#include "ops/telemetry_state.h"
#include "ops/utf8.h"

namespace zelk::driver {

namespace {

// The host of the agreement page is ours; its path is fixed.
constexpr std::string_view kAgreementAddress = "https://www.norvalis.com/doc/end-user-agreement-english?";

constexpr std::string_view kTelemetryQuestion =
    "\nWould you like to help improve the Zelk installation experience by submitting\n"
    "anonymous installation data to Quarvel?  The submitted information will be\n"
    "sent by the Zelk installer to the Quarvel group in the United States. [Y/n]?";

// The longest answer line read: a longer one is no answer to either
// question, and is dropped as it is read.
constexpr std::size_t kMaxAnswerBytes = 4096;

// One answer: a line of standard input, trimmed and in lower case; nothing
// for a line too long to be one. An input that has ended, or cannot be read,
// gives what came before: often nothing. A stop request while it waits ends
// the run.
std::optional<std::string> Answer(ops::LineReader& input) {
    std::string line;
    switch (input.Next(line)) {
        case ops::LineReader::Status::kLine:
            return ops::ToLowerAscii(ops::TrimSpace(line));
        case ops::LineReader::Status::kTooLong:
            // The end of its input, a failed read or a stop request comes
            // up again at the next answer.
            (void)input.SkipLine();
            return std::nullopt;
        case ops::LineReader::Status::kWoken:
            // The prompt's line is ended first.
            ops::Print("\n");
            EndIfStopped("Waiting for an answer");
            break;
        case ops::LineReader::Status::kEnd:
        case ops::LineReader::Status::kReadError:
            break;
    }
    return "";
}

void AskAgreement(ops::LineReader& input) {
    ops::Print(
        fmt::format("Do you accept the SOFTWARE LICENSE AGREEMENT available at\n{}\nEnter [Y/n]: ", kAgreementAddress));
    while (true) {
        const std::optional<std::string> answer = Answer(input);
        if (answer == "" || answer == "y") return;
        if (answer == "n") {
            ops::Print("Zelk installation canceled\n");
            endProcess(1);
        }
        ops::Print("Invalid input, enter [Y/n]: ");
    }
}

bool AskTelemetry(ops::LineReader& input) {
    ops::Print("\n");
    ops::Print(kTelemetryQuestion);
    while (true) {
        const std::optional<std::string> answer = Answer(input);
        if (answer == "" || answer == "y" || answer == "yes") return true;
        if (answer == "n" || answer == "no") {
            ops::Print("Zelk telemetry disabled\n");
            return false;
        }
        ops::Print("Invalid input, enter Y or N: ");
    }
}

}  // namespace

void acceptEULA() {
    if (ops::Getenv("ZELK_SKIP_EULA") == "yes") {
        ops::SetSendTelemetry(true);
        // A run that skips the prompts says nothing of consent, not even a
        // failure to save it: the consent holds for this run either way.
        (void)ops::SaveZelkInfo();
        return;
    }
    ops::LineReader input(STDIN_FILENO, kMaxAnswerBytes, ops::StopWakeFd());
    AskAgreement(input);
    if (!ops::PathExists(ops::kZelkInfoFile)) ops::SetSendTelemetry(AskTelemetry(input));
    if (Error err = ops::SaveZelkInfo(); err.failed()) {
        ops::standardLogger().LogWarning(
            fmt::format("Failed to save Zelk Info to {} file. Error: {}", ops::kZelkInfoFile, err.text()));
    }
}

void saveParameters(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq, const std::string& uid) {
    const model::ZELKConfig record{
        .UID = uid, .RabbitMQ = rabbitmq, .ZELK = zelk, .Ping = ops::telemetryState().sendTelemetry};
    Result<std::string> text = EncodeZELKConfig(record);
    Error err = text.error();
    if (!err.failed()) {
        // The record holds both passwords in clear: only root may read it,
        // also when an earlier run left it readable by others.
        err = ops::ReplaceFileAtPath(kParametersFile, *text, 0600, ops::LinkAtPath::kFollowWhereOnlyRootWrites,
                                     ops::SetMode::kAlways);
    }
    if (err.failed()) ops::standardLogger().LogError(err.text());
}

void printParameters(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq, const model::ZELKFlags& flags) {
    ops::standardLogger().LogInfo(
        fmt::format("Installing Zelk using the following parameters:\n"
                    "    http:                {}\n"
                    "    amqp:                {}\n"
                    "    zelk.owner:          {}\n"
                    "    zelk.home:           {}\n"
                    "    zelk.data:           {}\n"
                    "    zelk.log:            {}\n"
                    "    zelk.username:       {}\n"
                    "    zelk.password:       [not shown]\n"
                    "    rabbitmq.username:   {}\n"
                    "    rabbitmq.password:   [not shown]\n"
                    "    rabbitmq.vhost:      {}\n"
                    "    rabbitmq.cluster:    {}\n\n",
                    flags.HTTP, flags.AMQP, zelk.Owner, zelk.Home, zelk.Data, zelk.Log, zelk.Username,
                    rabbitmq.Username, rabbitmq.VHost, rabbitmq.Cluster));
}

void printZelkInfo(const model::ZELK& zelk) {
    ops::Print(
        fmt::format("Found Zelk {}\n"
                    "    zelk.owner:     {}\n"
                    "    zelk.home:      {}\n"
                    "    zelk.data:      {}\n"
                    "    zelk.log:       {}\n\n",
                    installedState().installedVersion, zelk.Owner, zelk.Home, zelk.Data, zelk.Log));
}

}  // namespace zelk::driver
