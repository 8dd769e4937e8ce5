#pragma once
// skirmish-cli's operator's requests: one call to the server's admin API over
// HTTP (the status endpoint, with the admin token from its file), its answer
// said for a person.
#include "tools/cli/cli_options.h"

namespace skirmish {

// The exit status: 0 when the server did what was asked, 1 on any other
// answer or none, 2 when the token file or the address cannot be used.
int runAdmin(const CliCommand& command);

}  // namespace skirmish
