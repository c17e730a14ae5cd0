#pragma once

#include <cstdio>
#include <string>

// The five prompts as the console shows them, each a line of its own.
inline const std::string kPromptTranscript =
    " Enter input filename:\n"
    " Mass-to-light factor k (default 1.0):\n"
    " Mass-to-light exponent p (default 3.5):\n"
    " Number of ellipsoidal annuli N (default 20):\n"
    " Max fitteradius: \n";

// The first `count` prompt lines.
inline std::string prompt_lines(int count) {
    size_t end = 0;
    for (int i = 0; i < count; ++i) end = kPromptTranscript.find('\n', end) + 1;
    return kPromptTranscript.substr(0, end);
}

// A catalogue whose profiles can be worked out by hand: two particles at the
// origin, pairs on the axes at 2 (z), 4 (x) and 8 (y), and six outer
// particles on the z axis at 20, 21 and 22, all of mass 1. The centre stays
// at the origin, R50 = 8 with 8 particles inside, and the core's moment
// tensor diag(4, 16, 1) makes the principal axes y, x, z with scales 4, 2, 1.
inline std::string hand_catalogue() {
    const double positions[][3] = {{0, 0, 0},  {0, 0, 0},   {0, 0, 2},  {0, 0, -2}, {4, 0, 0},
                                   {-4, 0, 0}, {0, 8, 0},   {0, -8, 0}, {0, 0, 20}, {0, 0, -20},
                                   {0, 0, 21}, {0, 0, -21}, {0, 0, 22}, {0, 0, -22}};
    std::string text;
    int id = 1;
    for (const auto& p : positions) {
        char line[200];
        std::snprintf(line, sizeof line, "%d 1.0 0.0 %g %g %g 0.0 0.0 0.0\n", id++, p[0], p[1],
                      p[2]);
        text += line;
    }
    return text;
}

// The console up to the axis lines for the hand catalogue (its 14 particles).
inline std::string hand_transcript_head() {
    return kPromptTranscript +
           " Read          14 particles\n"
           " Robust lum-weighted center:    0.0000000000000000        0.0000000000000000"
           "        0.0000000000000000     \n"
           " Beregner akser for kernen indenfor R50 =    8.000000\n"
           " Antal partikler indenfor R50:           8\n"
           "Axis scales (a,b,c):    4.000000    2.000000    1.000000\n"
           "Axis ratios b/a, c/a:   0.5000  0.2500\n";
}
