/*
 * Runs the generator binary through the shell, lets it write into a temporary directory and brings
 * the result back as a particle set or as one number from its description. The arguments join the
 * command line unquoted, so the shell splits them into words. The directory goes when the call
 * returns.
 */
#include "support/generated_catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "io/catalogue.h"
#include "support/run_program.h"

ParticleSet generated_particles(const std::string& arguments) {
    TempDir dir;
    const std::string path = (dir.path / "generated.dat").string();
    const std::string command =
        std::string(MAKE_CATALOGUE_BINARY) + " " + arguments + " -o " + path;
    ParticleSet set;
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "make_catalogue failed: " << command;
        return set;
    }
    try {
        read_catalogue(path, set);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "reading the generated catalogue: " << e.what();
        // A reader that throws midway can leave particles behind, so the set is emptied again.
        set = ParticleSet{};
    }
    return set;
}

double described_value(const std::string& arguments, const std::string& name) {
    TempDir dir;
    const std::string out = (dir.path / "describe.txt").string();
    const std::string command =
        std::string(MAKE_CATALOGUE_BINARY) + " " + arguments + " --describe > " + out;
    if (std::system(command.c_str()) != 0) return std::nan("");
    std::istringstream in(read_text_file(out));
    std::string key;
    double value = 0.0;
    while (in >> key >> value) {
        if (key == name) return value;
    }
    return std::nan("");
}

ParticleSet scaled_particles(const ParticleSet& set, int exponent) {
    ParticleSet scaled = set;
    for (std::vector<double>* axis : {&scaled.x, &scaled.y, &scaled.z}) {
        // Only the binary exponent changes: 1.5 with exponent 3 gives 12.
        for (double& v : *axis) v = std::ldexp(v, exponent);
    }
    return scaled;
}
