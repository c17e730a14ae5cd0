#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// A list of particle ids, one a line: a decimal integer (optional sign) of
/// 64 bits, or an unsigned one up to 2^64 - 1, which keeps its bits and
/// reads as negative (as the snapshot readers keep such ids); blanks and tabs
/// around it; `#` starts a comment to the end of the line; blank lines and
/// comment lines are passed over. CR LF line ends are read as LF.

/// The ids of `text`, in order. A line that holds anything else throws
/// StarprofileError of kind Catalogue with `subject` `name`, `place`
/// "line N" and `detail` the offending text.
std::vector<int64_t> parse_id_list(std::string_view text, const std::string& name);

/// parse_id_list of the file at `path`; a file that cannot be read throws
/// kind Catalogue with the system's reason, and one that holds no id too.
std::vector<int64_t> read_id_list(const std::string& path);
