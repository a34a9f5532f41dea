// Helpers of the converter tests: the Python oracle and a whole-text conversion.
#pragma once

#include <string>

#include "i18n/charsetcvt.h"

// Runs a Python program (with /usr/bin/python3) on the given standard input; returns its output.
std::string RunPython(const std::string &program, const std::string &input = "");

// FastCvt of the whole text: the bytes, or "<null>" when it fails.
std::string Convert(CharSetCvt *cvt, const std::string &in, int *err = nullptr);
