// skirmish-cli: one request to a match server, its answer decoded for a person;
// or one of the operator's requests over the admin API.
#include <cstdio>
#include <string>

#include "arguments/arguments.h"
#include "arguments/help_text.h"
#include "client/client.h"
#include "tools/cli/cli_admin.h"
#include "tools/cli/cli_format.h"
#include "tools/cli/cli_options.h"

namespace skirmish {

namespace {

constexpr int ANSWERED = 0, NO_ANSWER = 1, BAD_USAGE = 2;

// Exit status for a failed call, after saying why on stdout.
int failed(Failure failure, const std::string& error, const Client& client) {
    // No reply and a malformed one are outcomes of asking, so they are said on stdout; other
    // failures go to stderr under the program's name, and only a usage failure gives 2.
    if (failure == Failure::Timeout || failure == Failure::Refused) {
        std::printf("no reply: %s\n", error.c_str());
        return NO_ANSWER;
    }
    if (failure == Failure::Malformed) {
        // lastAnswer() still holds the reply that did not decode, so its length and bytes can be
        // shown.
        std::printf("malformed reply (%s bytes: %s): %s\n", std::to_string(client.lastAnswer().size()).c_str(),
                    hexBytes(client.lastAnswer()).c_str(), error.c_str());
        return NO_ANSWER;
    }
    std::fprintf(stderr, "skirmish-cli: %s\n", error.c_str());
    return failure == Failure::Usage ? BAD_USAGE : NO_ANSWER;
}

int sent(const Result<Sent>& result, const char* what, const Client& client) {
    // Success here means only that the request was sent; whether the server acted on it is not
    // known.
    if (!result) return failed(result.failure(), result.error(), client);
    std::printf("%s sent (no reply expected)\n", what);
    return ANSWERED;
}

int run(const CliCommand& command, Client& client) {
    // 0 stands for no id, as valid ones start at 1. Otherwise the client has to take on the id
    // before the request, which then acts for that player; for a hit this is the shooter.
    if (command.id != 0) {
        if (auto used = client.useId(command.id); !used) return failed(used.failure(), used.error(), client);
    }
    switch (command.request) {
        case CliRequest::Ping: {
            const auto roundTrip = client.ping();
            if (!roundTrip) return failed(roundTrip.failure(), roundTrip.error(), client);
            // The round trip counts in nanoseconds: 1250000 / 1e6 prints as 1.250 ms.
            std::printf("pong in %.3f ms\n", static_cast<double>(roundTrip.value().count()) / 1e6);
            return ANSWERED;
        }
        case CliRequest::Join: {
            const Result<int> id = client.join();
            // Tested ahead of the general failure because a full server has answered: the status
            // is 0 here, while failed() would give 1.
            if (id.failure() == Failure::ServerFull) {
                std::printf("server full: join answered 127\n");
                return ANSWERED;
            }
            if (!id) return failed(id.failure(), id.error(), client);
            // The port is shown so that later calls can pass it as --local-port and go on as this
            // player.
            std::printf("joined as player %d, bound to local port %u\n", id.value(),
                        static_cast<unsigned>(udpLocalPort(client.socket())));
            return ANSWERED;
        }
        case CliRequest::Report: {
            const Result<Update> update = client.report(command.state, command.x, command.y, command.z);
            if (!update) {
                // failed() prints first, so that the hint follows its message; the status is kept
                // until after the hint.
                const int status = failed(update.failure(), update.error(), client);
                if (update.failure() == Failure::Timeout) {
                    std::printf("(the server answers a report for an id only from the address and port that own "
                                "it; see --local-port)\n");
                }
                return status;
            }
            // An empty answer is a valid reply and not a failure; it says that nothing changed.
            std::printf("reply: %s bytes%s\n%s", std::to_string(client.lastAnswer().size()).c_str(),
                        client.lastAnswer().empty() ? " (nothing changed)" : "", describeUpdate(update.value()).c_str());
            return ANSWERED;
        }
        case CliRequest::Shoot: return sent(client.shoot(command.x, command.y, command.z), "shot", client);
        case CliRequest::Hit: return sent(client.hit(command.victim, command.damage), "hit", client);
        case CliRequest::Respawn: return sent(client.respawn(command.respawnArg), "respawn", client);
        case CliRequest::Quit: return sent(client.quit(), "quit", client);
        default: break;  // the operator's requests go over HTTP (main)
    }
    // Not reached from main, which hands the operator's requests to runAdmin before a client
    // exists.
    return BAD_USAGE;
}

}  // namespace

}  // namespace skirmish

int main(int argc, char** argv) {
    using namespace skirmish;
    CliCommand command;
    std::string error;
    switch (parseCliCommand(argc, argv, &command, &error)) {
        case CliParse::Help: std::fputs(fitHelpText(CLI_USAGE).c_str(), stdout); return ANSWERED;
        case CliParse::Version: std::fputs(CLI_VERSION, stdout); return ANSWERED;
        case CliParse::Bad:
            std::fputs(usageErrorText("skirmish-cli", error).c_str(), stderr);
            return BAD_USAGE;
        case CliParse::Run: break;
    }
    // Has to come before Client::open: an operator's request uses HTTP alone and needs no game
    // client.
    if (isAdminRequest(command.request)) return runAdmin(command);
    ClientOptions options;
    options.timeoutMs = command.timeoutMs;
    options.localPort = command.localPort;
    Result<Client> client = Client::open(command.host, command.port, options);
    if (!client) {
        std::fprintf(stderr, "skirmish-cli: %s\n", client.error().c_str());
        return client.failure() == Failure::Usage ? BAD_USAGE : NO_ANSWER;
    }
    return run(command, client.value());
}
