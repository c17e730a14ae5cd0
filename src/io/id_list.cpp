/*
 * Turns text into a vector of 64-bit ids, one a line, and stops at the first line that is not one.
 * read_id_list loads the whole file into memory and hands it to parse_id_list, which strips each
 * line and has parse_id convert what remains. Problems found here leave through fail as an
 * exception, so a caller never gets a partial list.
 */
#include "io/id_list.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "io/reader.h"

namespace {

[[noreturn]] void fail(const std::string& name, std::string place, std::string detail,
                       int error_number = 0) {
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = name;
    e.place = std::move(place);
    e.detail = std::move(detail);
    e.error_number = error_number;
    throw_error(std::move(e));
}

// The whole of text must be consumed: "12 34" stops at the blank and is refused. from_chars takes
// no leading '+', so that is stepped over first. Without a minus the digits are read unsigned, so
// 18446744073709551615 is accepted and becomes -1.
bool parse_id(std::string_view text, int64_t& id) {
    const char* const end = text.data() + text.size();
    const char* start = text.data();
    if (start != end && *start == '+') ++start;
    if (start != end && *start != '-') {
        uint64_t wide = 0;
        const auto [at, ec] = std::from_chars(start, end, wide);
        if (ec == std::errc() && at == end) {
            id = static_cast<int64_t>(wide);
            return true;
        }
        return false;
    }
    const auto [at, ec] = std::from_chars(start, end, id);
    return ec == std::errc() && at == end && start != end;
}

}  // namespace

std::vector<int64_t> parse_id_list(std::string_view text, const std::string& name) {
    std::vector<int64_t> ids;
    int64_t line_number = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        std::string_view line =
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        start = lf == std::string_view::npos ? text.size() : lf + 1;
        // Counted before blank and comment lines are passed over, so the number in a message
        // matches the line in the file.
        ++line_number;
        const size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        // "  42 # x" is "  42 " by now; first is 2 and last is 3, which leaves "42".
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) continue;
        const size_t last = line.find_last_not_of(" \t\r");
        const std::string_view value = line.substr(first, last - first + 1);
        int64_t id = 0;
        if (!parse_id(value, id)) {
            // (Built by appending: g++ 12 warns falsely about "\"" + std::string.)
            std::string detail = "\"";
            detail.append(value.substr(0, kShownTextBytes));
            detail.append("\" is not a particle id (one integer a line)");
            fail(name, "line " + std::to_string(line_number), std::move(detail));
        }
        ids.push_back(id);
    }
    return ids;
}

std::vector<int64_t> read_id_list(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, "", std::string("cannot be opened: ") + std::strerror(errno), errno);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) fail(path, "", "cannot be read");
    std::vector<int64_t> ids = parse_id_list(text.str(), path);
    // An empty file, or one of comments only, ends here.
    if (ids.empty()) fail(path, "", "lists no particle id");
    return ids;
}
