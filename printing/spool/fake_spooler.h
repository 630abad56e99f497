// Test helper: a private root for the spooler library's path table, with
// fake spooler programs that record their arguments, environment and input
// and answer what a test tells them.
#ifndef PRINTING_SPOOL_FAKE_SPOOLER_H
#define PRINTING_SPOOL_FAKE_SPOOLER_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include "printing/spool/spool_internal.h"
}

class FakeSpooler : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/kestrin-spool-root.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        setenv("KESTRIN_SPOOL_ROOT", root.c_str(), 1);
        unsetenv("LPDEST");
        unsetenv("PRINTER");
        _SLResetSpoolers();
        SLerrno = 0;
        SLdebug = 0;
        SLnet_timeout = 20;
    }

    void TearDown() override
    {
        unsetenv("KESTRIN_SPOOL_ROOT");
        _SLResetSpoolers();
        std::filesystem::remove_all(root);
    }

    std::string path(const std::string &rel) const { return root + rel; }

    void write(const std::string &rel, const std::string &text, mode_t mode = 0644) const
    {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream(path(rel), std::ios::binary | std::ios::trunc) << text;
        chmod(path(rel).c_str(), mode);
    }

    std::string read(const std::string &rel) const
    {
        std::ifstream in(path(rel), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A fake program at <rel> (e.g. "/usr/bin/lp"): it records its arguments
    // in "args.<name>" (NUL-separated), appends them to "calls.<name>" (one
    // line a run, blank-separated), records its environment in "env.<name>"
    // and, with keep_input, its standard input in "stdin.<name>"; then runs
    // body.
    void program(const std::string &rel, const std::string &body, bool keep_input = false) const
    {
        std::string name = std::filesystem::path(rel).filename();
        std::string script = "#!/bin/sh\n"
                             "r=\"$KESTRIN_SPOOL_ROOT\"\n"
                             "printf '%s\\0' \"$@\" > \"$r/args." + name + "\"\n"
                             "echo \"$*\" >> \"$r/calls." + name + "\"\n"
                             "env > \"$r/env." + name + "\"\n";
        if (keep_input)
            script += "cat > \"$r/stdin." + name + "\"\n";
        script += body + "\n";
        write(rel, script, 0755);
    }

    // A program that prints text (verbatim) and exits with status.
    void answer(const std::string &rel, const std::string &text, int status = 0,
                bool keep_input = false) const
    {
        write("/answers" + rel, text);
        program(rel, "cat \"$r/answers" + rel + "\"\nexit " + std::to_string(status), keep_input);
    }

    std::vector<std::string> args(const std::string &name) const
    {
        std::string raw = read("/args." + name);
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < raw.size(); i++) {
            if (raw[i] == '\0') {
                out.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
        }
        return out;
    }

    // The argument lines of every run of the program since the last
    // forget_calls.
    std::vector<std::string> calls(const std::string &name) const
    {
        std::vector<std::string> out;
        std::istringstream in(read("/calls." + name));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    void forget_calls(const std::string &name) const { unlink(path("/calls." + name).c_str()); }

    bool called(const std::string &name) const
    {
        return access(path("/args." + name).c_str(), F_OK) == 0;
    }

    std::vector<std::string> output() const
    {
        return std::vector<std::string>(_SLspooler_out_buf, _SLspooler_out_buf + _SLspooler_nout);
    }

    // The System V spooler answers its probe; the BSD one has no daemon.
    void sysv_running() const { answer("/usr/bin/lpstat", "scheduler is running\n"); }

    // A scheduler that keeps its queues to itself (a spool tree without
    // member files), with the device listing of its printers and classes.
    // Its lpstat answers as the real one does: "-v" with the whole listing,
    // "-v<name>" with the line of that destination alone, its name matched
    // without regard to case (and status 1 for a name it does not know),
    // "-c" with the class listing.  With "/answers/down" there it does not
    // answer at all.
    void scheduler(const std::string &devices, const std::string &classes = "") const
    {
        write("/answers/v", devices);
        write("/answers/c", classes);
        program("/usr/bin/lpstat",
                "if [ -e \"$r/answers/down\" ]; then\n"
                "  [ \"$1\" = -r ] && { echo 'scheduler is not running'; exit 0; }\n"
                "  echo 'lpstat: Scheduler is not running.' >&2; exit 1\n"
                "fi\n"
                "case \"$1\" in\n"
                "-r) echo 'scheduler is running' ;;\n"
                "-v) cat \"$r/answers/v\" ;;\n"
                "-v*) awk -v want=\"device for ${1#-v}: \" 'index(tolower($0), tolower(want)) == 1 "
                "{ print; found = 1 } END { exit !found }' \"$r/answers/v\" ||\n"
                "  { echo \"lpstat: Invalid destination name in list \\\"${1#-v}\\\".\" >&2; exit 1; } ;;\n"
                "-c) cat \"$r/answers/c\" ;;\n"
                "esac");
    }
    void bsd_running() const { write("/var/spool/lpd/lpd.lock", std::to_string(getpid()) + "\n"); }
};

#endif
