// The install rules: both programs and both manual pages, the pages
// rendered without a complaint from the formatter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_program.h"

namespace fs = std::filesystem;

// Installs the already built tree into a temporary prefix with cmake, then checks what arrived
// there. The build folder is taken from the path of the starprofile binary, so that program must
// sit directly in it. Each manual page is also rendered where groff is present.
TEST(Install, BothProgramsAndBothManualPages) {
    TempDir dir;
    const fs::path build = fs::path(STARPROFILE_BINARY).parent_path();
    // The explicit prefix overrides the configured one, so nothing is installed on the machine
    // itself.
    const std::string install = "cmake --install '" + build.string() + "' --prefix '" +
                                (dir.path / "prefix").string() + "' > '" +
                                (dir.path / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << read_text_file(dir.path / "install.log");
    for (const char* program : {"bin/starprofile", "bin/starprofile-run"}) {
        const fs::path path = dir.path / "prefix" / program;
        EXPECT_TRUE(fs::is_regular_file(path)) << program;
        EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    for (const char* page : {"starprofile", "starprofile-run"}) {
        const fs::path path = dir.path / "prefix/share/man/man1" / (std::string(page) + ".1");
        ASSERT_TRUE(fs::is_regular_file(path)) << page;
        // Without groff only the rendering is left out; the check that the page is installed has
        // already been made.
        if (std::system("command -v groff >/dev/null 2>&1") != 0) continue;
        const fs::path rendered = dir.path / (std::string(page) + ".txt");
        // The -ww switch turns on all of groff's warnings, and they go to a file of their own that
        // must stay empty.
        const std::string render = "groff -ww -man -Tutf8 -P-bcou '" + path.string() + "' > '" +
                                   rendered.string() + "' 2> '" + rendered.string() + ".err'";
        ASSERT_EQ(std::system(render.c_str()), 0);
        EXPECT_EQ(read_text_file(rendered.string() + ".err"), "") << page;
        EXPECT_NE(read_text_file(rendered).find("EXIT STATUS"), std::string::npos) << page;
    }
}
