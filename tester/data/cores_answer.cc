/*
 * Builds the /api/cores JSON body by hand: each SM number keyed to its quoted location label, the
 * reset times per device, then the four record arrays spliced in as raw text.
 */
#include "tester/data/cores_answer.h"

#include "common/json/json_writer.h"
#include "common/tester_data/data_files.h"
#include "common/tester_data/smmap.h"

namespace orvel::tester {

std::string cores_body(const CoresView& v) {
  std::string out = "{\"map\":{";
  bool first = true;
  for (const auto& [key, sm] : v.sm_locations) {
    if (!first) out += ',';
    first = false;
    out += '"' + std::to_string(sm) + "\":" + json_quote(sm_location_label(key));
  }
  const CoreResets& r = v.resets;
  // The top-level "reset" repeats the GPU's reset time next to the per-device "resets" object.
  out += "},\"reset\":" + wall_time_json(r.gpu);
  out += ",\"resets\":{\"gpu\":" + wall_time_json(r.gpu) + ",\"cpu\":" + wall_time_json(r.cpu) +
         ",\"ram\":" + wall_time_json(r.ram) + ",\"disk\":" + wall_time_json(r.disk) + "},\"incidents\":";
  // Null records write every array as [], so the body stays valid JSON.
  out += v.records ? v.records->incidents : "[]";
  out += ",\"results\":";
  out += v.records ? v.records->results : "[]";
  out += ",\"units\":";
  out += v.records ? v.records->units : "[]";
  out += ",\"cleared\":";
  out += v.records ? v.records->cleared : "[]";
  out += '}';
  return out;
}

}  // namespace orvel::tester
