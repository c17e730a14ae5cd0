// make_adversary: writes a catalogue on which the middle-pivot partition sort
// of the cut radii takes quadratic time, in make_catalogue's record format.
//
// Particle 1 of the distance order sits at the origin with mass N/2; the
// others lie in the shell 1 <= r < 2 with mass 1, except the outermost, of
// mass -1. With k = 1 and p = 1 (luminosity = mass) the negative light keeps
// the program from selecting a cut radius, so every pass sorts all distances.
// The first pass of the centre search cuts at the central particle, which
// then is the whole inside: the second pass measures from the origin exactly,
// where the distances are those of this file, and so does R50 (which falls
// at about a quarter of the shell). The lines are placed so that on those
// distances every partition finds the least or the greatest entry of its
// range in the middle and splits off a single entry.
//
// The distances are taken from the positions as written (each real read back
// from its %.8e text) with the program's expression, sqrt(x*x + y*y + z*z),
// and are all distinct: points whose distance repeats are drawn again. The
// output depends only on the arguments, as make_catalogue's does.
//
// usage: make_adversary N SEED [options]
//   --shuffle            the same lines in a seeded random order instead
//   --format minus|blank the reals as %.8e (the default) or as % .8e
//   -o PATH              write to PATH instead of standard output
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "catalogue_writer.h"

namespace {

using namespace catalogue_writer;

constexpr int64_t kFewest = 3;  // the central particle, one of mass -1, one more
constexpr double kShellInner = 1.0;

struct Settings {
    int64_t count = 0;
    uint64_t seed = 0;
    bool shuffle = false;
    RealFormat format = RealFormat::Minus;
    std::string output;
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "make_adversary: %s\n"
                 "usage: make_adversary N SEED [--shuffle] [--format minus|blank] [-o PATH]\n",
                 problem.c_str());
    std::exit(2);
}

template <typename Integer>
Integer parse_integer(std::string_view text, std::string_view what) {
    Integer value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        usage("bad " + std::string(what) + ": " + std::string(text));
    }
    return value;
}

Settings parse_arguments(int argc, char** argv) {
    Settings s;
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) usage(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--shuffle") {
            s.shuffle = true;
        } else if (arg == "--format") {
            if (!parse_real_format(value(), s.format)) usage("--format is minus or blank");
        } else if (arg == "-o") {
            s.output = std::string(value());
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage("unknown option " + std::string(arg));
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) usage("N and SEED are required");
    s.count = parse_integer<int64_t>(positional[0], "N");
    if (s.count < kFewest || s.count > INT32_MAX) usage("N lies in 3 .. 2147483647");
    s.seed = parse_integer<uint64_t>(positional[1], "SEED");
    return s;
}

// The double that the %.8e text of `value` reads back as.
double as_written(double value) {
    char text[32];
    char* const end = put_real(text, text + sizeof text, value);
    double back = 0.0;
    std::from_chars(text, end, back);
    return back;
}

struct Point {
    double x = 0.0, y = 0.0, z = 0.0;
    double distance = 0.0;
};

// A point of the shell, isotropic by rejection from the cube, at a radius
// uniform in [1, 2); coordinates as written.
Point shell_point(Xoshiro256& g) {
    for (;;) {
        const double x = 2.0 * uniform_open(g) - 1.0;
        const double y = 2.0 * uniform_open(g) - 1.0;
        const double z = 2.0 * uniform_open(g) - 1.0;
        const double s = x * x + y * y + z * z;
        if (!(s > 0.0 && s <= 1.0)) continue;
        const double radius = (kShellInner + uniform_open(g)) / std::sqrt(s);
        Point p;
        p.x = as_written(radius * x);
        p.y = as_written(radius * y);
        p.z = as_written(radius * z);
        p.distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        return p;
    }
}

// count points of distinct distances, ascending by distance.
std::vector<Point> distinct_shell_points(Xoshiro256& g, size_t count) {
    std::vector<Point> points(count);
    for (Point& p : points) p = shell_point(g);
    const auto nearer = [](const Point& a, const Point& b) { return a.distance < b.distance; };
    for (;;) {
        std::sort(points.begin(), points.end(), nearer);
        bool repeated = false;
        for (size_t i = 1; i < count; ++i) {
            if (points[i].distance == points[i - 1].distance) {
                points[i] = shell_point(g);
                repeated = true;
            }
        }
        if (!repeated) return points;
    }
}

// The distance ranks 1..n placed over n lines so that every partition of the
// middle-pivot sort (see src/structure/quicksort.cpp) finds the least or the
// greatest rank of its range at the middle: the partition is run on the
// lines, and each rank is handed out as its pivot is met. A least pivot is
// exchanged with the range's first entry and split off alone, a greatest one
// with the last.
std::vector<int64_t> quadratic_ranks(int64_t n, Xoshiro256& g) {
    std::vector<int64_t> line_at(static_cast<size_t>(n) + 1);  // position -> line (1-based)
    for (int64_t p = 1; p <= n; ++p) line_at[p] = p;
    std::vector<int64_t> rank(static_cast<size_t>(n) + 1, 0);
    int64_t low = 1, high = n;
    int64_t left = 1, right = n;
    while (left < right) {
        const int64_t middle = (left + right) / 2;
        if (next_bits(g) >> 63) {
            rank[line_at[middle]] = low++;
            std::swap(line_at[left], line_at[middle]);
            ++left;
        } else {
            rank[line_at[middle]] = high--;
            std::swap(line_at[middle], line_at[right]);
            --right;
        }
    }
    rank[line_at[left]] = low;
    return rank;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse_arguments(argc, argv);
    const int64_t n = settings.count;
    Xoshiro256 places = seeded_generator(settings.seed, 1);
    Xoshiro256 order = seeded_generator(settings.seed, 2);
    Xoshiro256 shuffle = seeded_generator(settings.seed, 3);

    // Rank 1 is the central particle, ranks 2..n the shell points outward.
    const std::vector<Point> shell = distinct_shell_points(places, static_cast<size_t>(n - 1));
    const std::vector<int64_t> rank = quadratic_ranks(n, order);
    // Each line keeps its id (its place in the quadratic order) when shuffled.
    std::vector<int64_t> ids(static_cast<size_t>(n));
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int64_t>(i) + 1;
    if (settings.shuffle) {
        for (size_t i = ids.size(); i > 1; --i)
            std::swap(ids[i - 1], ids[uniform_below(shuffle, i)]);
    }

    Sink sink = open_sink(settings.output, "make_adversary", settings.format);
    const double central_mass = 0.5 * static_cast<double>(n);
    for (const int64_t id : ids) {
        const int64_t r = rank[static_cast<size_t>(id)];
        double values[8] = {central_mass, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        if (r > 1) {
            const Point& p = shell[static_cast<size_t>(r - 2)];
            values[0] = r == n ? -1.0 : 1.0;
            values[2] = p.x;
            values[3] = p.y;
            values[4] = p.z;
        }
        write_record(sink, id, values);
    }
    close_sink(sink);
    return 0;
}
