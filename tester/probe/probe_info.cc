/*
 * Reads the worker's `--info` output line by line and keeps only the lines that are a JSON object
 * with "ev" set to "info". From those lines it takes the CUDA flag, the error text, the CUDA
 * version and the GPU list. When no CUDA and no error were reported, the raw output becomes the
 * error. build_info_json then adds these facts to the presets and catalog built from the same
 * PlanInputs.
 */
#include "tester/probe/probe_info.h"

#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "common/json/json_writer.h"
#include "common/platform_tag.h"
#include "tester/tester_version.h"

namespace orvel::tester {

namespace {

constexpr size_t kErrorExcerptBytes = 300;

// At most `limit` bytes of `text`, shortened so that no UTF-8 sequence is cut.
std::string utf8_prefix(const std::string& text, size_t limit) {
  // When the text is longer than the limit, text[limit] exists, so the walk back starts there and
  // stops at the first byte that is not a UTF-8 continuation byte (10xxxxxx). For example, with a
  // limit of 300 and a two-byte character at bytes 299–300, n stops at 299 and 299 bytes are kept.
  if (text.size() <= limit) return text;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// The flat objects of the "gpus" array, each from a '{' to the next '}'.
void read_gpus(const std::string& line, std::vector<GpuDesc>& out) {
  size_t at = line.find("\"gpus\":[");
  if (at == std::string::npos) return;
  // Moves past the eight characters of "gpus":[ to reach the first element.
  at += 8;
  for (;;) {
    while (at < line.size() && (line[at] == ' ' || line[at] == ',')) ++at;
    // A ']' or any other character ends the list.
    if (at >= line.size() || line[at] != '{') return;
    size_t end = line.find('}', at);
    if (end == std::string::npos) return;
    std::string obj = line.substr(at, end - at + 1);
    GpuDesc g;
    g.index = static_cast<int>(json_get_number(obj, "index", 0));
    g.name = json_get_string(obj, "name");
    g.bus = json_get_string(obj, "bus");
    g.cc = json_get_string(obj, "cc");
    g.sms = static_cast<int>(json_get_number(obj, "sms", 0));
    double vram = json_get_number(obj, "vram_mb", 0);
    // A negative or missing size becomes 0 instead of wrapping in the unsigned cast.
    g.vram_mb = vram > 0 ? static_cast<uint64_t>(vram) : 0;
    out.push_back(std::move(g));
    at = end + 1;
  }
}

}  // namespace

bool is_info_line(const std::string& line) {
  return line.find("\"ev\"") != std::string::npos && is_json_object(line) && json_get_string(line, "ev") == "info";
}

WorkerInfo parse_worker_info(const std::string& output) {
  WorkerInfo info;
  for (const std::string& line : split_lines(output)) {
    if (!is_info_line(line)) continue;
    // A later info line overwrites cuda, error and cuda_version, but GPUs from every info line are
    // appended.
    info.cuda = line.find("\"cuda\":true") != std::string::npos;
    info.error = json_get_string(line, "error");
    info.cuda_version = json_get_string(line, "cuda_version");
    read_gpus(line, info.gpus);
  }
  if (!info.cuda && info.error.empty()) {
    std::string text = trim(output);
    info.error = text.empty() ? "test worker did not start" : utf8_prefix(text, kErrorExcerptBytes);
  }
  return info;
}

std::string build_info_json(const InfoFacts& f) {
  JsonWriter w;
  w.begin_object();
  w.kv("app", "orvel-gpu");
  w.kv("version", kTesterVersionNumber);
  w.kv("os", kPlatformTag);
  // CUDA is reported as usable only when the worker said so and listed at least one GPU.
  w.kv("cuda", f.worker.cuda && !f.worker.gpus.empty());
  w.kv("cuda_version", f.worker.cuda_version);
  w.kv("error", f.worker.error);
  w.kv("driver", f.driver);
  w.kv("clock_lock", f.clock_lock);
  w.kv("admin", f.admin);
  w.key("gpus").begin_array();
  for (const GpuDesc& g : f.worker.gpus) write_gpu_json(w, g, true);
  w.end();
  w.key("presets").raw(presets_json(f.plan));
  w.key("catalog").raw(catalog_json(build_catalog(f.plan)));
  w.end();
  return w.take();
}

}  // namespace orvel::tester
