#pragma once

// Helpers for the tests of starprofile-run: stand-in interpreters and a
// reader of the results table that knows nothing of the writer's code.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"

/// A "python" at dir/name: it passes the import check (`-c ...`, exit 0) and
/// runs `body` (sh) for the fit script, in the catalogue's folder.
inline std::filesystem::path write_stub_python(const std::filesystem::path& dir,
                                               const std::string& name, const std::string& body) {
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    write_text_file(path, "#!/bin/sh\nif [ \"$1\" = \"-c\" ]; then exit 0; fi\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

/// A stand-in whose fits write nothing: every fit is missing.
inline std::filesystem::path silent_python(const std::filesystem::path& dir) {
    return write_stub_python(dir, "silent-python", "exit 0");
}

/// One field of a row: its text without quotes, and whether it was the
/// quoted empty text that stands for a missing value.
struct TableField {
    std::string text;
    bool missing = false;
};

struct ReadTable {
    std::vector<std::string> header;  // the comment lines, without "# "
    std::vector<std::string> names;
    std::vector<std::map<std::string, TableField>> rows;
};

/// Splits one line at single blanks; double quotes group, "" inside them is a quote.
inline std::vector<TableField> split_table_line(const std::string& line) {
    std::vector<TableField> fields;
    size_t i = 0;
    while (i <= line.size()) {
        TableField field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size()) throw std::runtime_error("unclosed quote: " + line);
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.text += line[i++];
            }
            field.missing = field.text.empty();
            if (i < line.size() && line[i] != ' ')
                throw std::runtime_error("text after a quote: " + line);
        } else {
            const size_t end = std::min(line.find(' ', i), line.size());
            field.text = line.substr(i, end - i);
            i = end;
        }
        fields.push_back(field);
        if (i >= line.size()) break;
        ++i;  // the blank
    }
    return fields;
}

inline ReadTable read_table(const std::filesystem::path& path) {
    ReadTable table;
    const std::string text = read_text_file(path);
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) throw std::runtime_error("a line without its end");
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("#", 0) == 0) {
            table.header.push_back(line.size() > 2 ? line.substr(2) : "");
            continue;
        }
        const std::vector<TableField> fields = split_table_line(line);
        if (table.names.empty()) {
            for (const TableField& f : fields) table.names.push_back(f.text);
            continue;
        }
        if (fields.size() != table.names.size()) throw std::runtime_error("row width: " + line);
        std::map<std::string, TableField> row;
        for (size_t i = 0; i < fields.size(); ++i) row[table.names[i]] = fields[i];
        table.rows.push_back(row);
    }
    return table;
}
