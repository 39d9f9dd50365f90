// The web app mode of orvel-gpu: serves the tester's page and API until a
// quit request or the idle rule ends it.
#pragma once

#include <string>

#include "common/http/http_server.h"
#include "tester/tester_app.h"

namespace orvel::tester {

// The tester's server limits and deadlines.
HttpServerOptions tester_server_options();

// Runs the web app with the chosen options and data folder; returns the exit
// code.
int run_web_app(const TesterOptions& options, const std::string& data_dir);

}  // namespace orvel::tester
