/*
 * Defines the version strings. Each spells out the number itself, so all three must change
 * together.
 */
#include "tester/tester_version.h"

namespace orvel::tester {

const char kTesterVersionNumber[] = "1.2.1-beta";
const char kTesterVersion[] = "orvel-gpu 1.2.1-beta";
const char kTesterBanner[] = "Orvel GPU 1.2.1-beta - GPU, CPU, RAM and disk tester";

}  // namespace orvel::tester
