/*
 * Puts arbitrary text into Python source as hexadecimal, writes a script through OutputFile and
 * runs it as a child process with the interpreter and script name as separate arguments.
 */
#include "fitting/python_script.h"

#include "io/output_file.h"

std::string python_text(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : text) {
        // A plain char may be negative, which would make the shifted value a bad index. The high
        // half goes first, so a double quote becomes 22.
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return "bytes.fromhex(\"" + hex + "\").decode(\"utf-8\", \"replace\")";
}

void write_script_file(std::string_view directory, std::string_view name, std::string_view text,
                       const char* place) {
    OutputFile file;
    open_output_file(file, directory, name, place);
    write_output(file, text);
    close_output_file(file);
}

ChildOutcome run_python_script(std::string_view interpreter, std::string_view directory,
                               std::string_view script, bool output_to_stderr) {
    ChildCommand command;
    command.argv = {std::string(interpreter), std::string(script)};
    command.directory = std::string(directory);
    command.output_to_stderr = output_to_stderr;
    return run_child(command);
}
