// smmap.txt: an optional table, written by neither program, that names the
// physical place of each SM. One SM per line, its index first, then free text
// that names the place; empty lines and '#' lines are comments.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace orvel {

// "GPC<g>/T1_<t>" for a text that names an SM's place, either as
// "...GPC<g>...GPCCLIENT_T1_<t>" or as "(GPC <g>, TPC <tpc>, SM <sm>)" (t =
// 2 * tpc + sm); "" otherwise.
std::string sm_location_key(std::string_view text);

// "GPC2/T1_7" reads "GPC2 / TPC3 / SM1"; a key without "/T1_" stays as it is.
std::string sm_location_label(const std::string& key);

// The table's content as location key -> SM index; lines without a place are
// skipped; a later line with the same key wins.
std::map<std::string, int> parse_smmap(std::string_view text);

// parse_smmap of <data_dir>/smmap.txt (its first MiB); empty when the file
// is missing or is not a regular file.
std::map<std::string, int> read_smmap(const std::string& data_dir);

}  // namespace orvel
