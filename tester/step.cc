/*
 * Builds the JSON events that open and close a step. A step passed over gets est_s 0 and clock 0,
 * and the status of step_end_json is written as given.
 */
#include "tester/step.h"

#include "common/json/json_writer.h"

namespace orvel::tester {

std::string step_event_json(const Step& step, bool passed_over) {
  JsonWriter w;
  w.begin_object().kv("ev", "step").kv("id", step.id).kv("label", step.label);
  w.kv("est_s", passed_over ? 0.0 : step.est_s).kv("clock", passed_over ? 0 : step.clock).end();
  return w.take();
}

std::string step_end_json(const Step& step, std::string_view status) {
  JsonWriter w;
  w.begin_object().kv("ev", "step_end").kv("id", step.id).kv("status", status).end();
  return w.take();
}

}  // namespace orvel::tester
