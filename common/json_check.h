// Strict checks of JSON text read from files and child processes, before it
// is inserted unchanged into a larger JSON answer: one malformed or cut line
// must never make the whole answer unreadable.
#pragma once

#include <string_view>

// True when `text` is exactly one JSON object (RFC 8259; white space around
// it allowed), nested at most 256 levels deep.
bool is_json_object(std::string_view text);
