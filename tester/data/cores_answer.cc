#include "tester/data/cores_answer.h"

#include "common/json/json_writer.h"
#include "common/tester_data/data_files.h"
#include "common/tester_data/smmap.h"

namespace orvel::tester {

namespace {

void append_joined(std::string& out, const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ',';
    out += lines[i];
  }
}

}  // namespace

std::string cores_body(const CoresView& v) {
  std::string out = "{\"map\":{";
  bool first = true;
  for (const auto& [key, sm] : v.sm_locations) {
    if (!first) out += ',';
    first = false;
    out += '"' + std::to_string(sm) + "\":" + json_quote(sm_location_label(key));
  }
  out += "},\"reset\":" + reset_time_json(v.reset_gpu);
  out += ",\"resets\":{\"gpu\":" + reset_time_json(v.reset_gpu) + ",\"cpu\":" + reset_time_json(v.reset_cpu) +
         ",\"ram\":" + reset_time_json(v.reset_ram) + ",\"disk\":" + reset_time_json(v.reset_disk) +
         "},\"incidents\":[";
  append_joined(out, v.incidents);
  out += "],\"results\":[";
  append_joined(out, v.results);
  out += "]}";
  return out;
}

}  // namespace orvel::tester
