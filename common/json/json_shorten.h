// A JSON object held in a few KiB: what a reader keeps of a record that it
// holds for long, however long the record's line was.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvel {

// Texts longer than this are cut in a shortened object.
inline constexpr size_t kShortenedTextBytes = 256;

// `object` (one JSON object, as is_json_object takes it) in at most
// `max_bytes`: unchanged when it fits; else an object of its members that
// hold one value, a number or true, false or null as written and a text cut
// to kShortenedTextBytes (at a whole character or escape, "…" after it), and
// of its members that hold an object, that object shortened alike but
// without the objects in it. Arrays, deeper objects, names or numbers longer
// than 64 bytes, and members past `max_bytes` are left out; the members
// named in `first` are taken before the others, each group in the object's
// order. "{}" when `object` is no JSON object or `max_bytes` is too small
// for more.
std::string shorten_json_object(std::string_view object, size_t max_bytes,
                                std::initializer_list<std::string_view> first = {});

}  // namespace orvel
