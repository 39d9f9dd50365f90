// The tester's name and version, in one place.
#pragma once

namespace orvel::tester {

extern const char kTesterVersionNumber[];  // "1.2.1-beta", as reports carry it
extern const char kTesterVersion[];  // "orvel-gpu 1.2.1-beta"
extern const char kTesterBanner[];   // first line of the usage, web app and terminal mode

}  // namespace orvel::tester
