// Shared by the converter tests: running Python's codecs as the oracle.
#include "i18n/charsetcvt_helper.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

#include "common/hermetic.h"

std::string RunPython(const std::string &program, const std::string &input)
{
    // A folder of its own: ctest runs the tests of this program in parallel.
    std::string dir = zvtest::MakeTempDir("oracle");
    std::string prog = dir + "/cvt_oracle.py", in = dir + "/cvt_oracle.in";
    FILE *f = fopen(prog.c_str(), "w");
    fputs(program.c_str(), f);
    fclose(f);
    f = fopen(in.c_str(), "wb");
    fwrite(input.data(), 1, input.size(), f);
    fclose(f);
    std::string cmd = "/usr/bin/python3 " + prog + " < " + in;
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << program;
    return out;
}

std::string Convert(CharSetCvt *cvt, const std::string &in, int *err)
{
    int len = 0;
    // An exact copy on the heap, so that a read outside the input is caught.
    std::vector<char> exact(in.begin(), in.end());
    const char *out = cvt->FastCvt(exact.data(), int(exact.size()), &len);
    if (err)
        *err = cvt->LastErr();
    return out ? std::string(out, len) : std::string("<null>");
}
